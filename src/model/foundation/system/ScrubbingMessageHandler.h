#pragma once

namespace nemba {

// Puts the log scrubber in front of Qt's message handler, so that lines that
// do not come through the log facade (Qt's own warnings, QML errors quoting a
// value) are scrubbed too before they are written. Chains to the handler that
// is installed at the time; installing it again over itself changes nothing.
void installScrubbingMessageHandler();

} // namespace nemba
