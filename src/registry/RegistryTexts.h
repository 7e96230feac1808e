#pragma once

#include <QString>

// Sentences the registry shows in more than one place.

namespace nemba::registryText {

// The status of a bot that is not connected and has nothing more specific to say.
inline const QString notConnected = QStringLiteral("Not connected");
// The failure of an operation on a bot that was removed or replaced meanwhile.
inline const QString noLongerSetUp = QStringLiteral("This bot is no longer set up.");

} // namespace nemba::registryText
