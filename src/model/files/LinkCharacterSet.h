#pragma once

#include <QString>

namespace nemba {

// The link character set: what an id keeps literal when it is percent-encoded
// into a path segment or a link (file cache keys, file links in Markdown, file
// API paths). Only ASCII letters, ASCII digits and "-._~" stay; every other
// character becomes the percent-encoded bytes of its UTF-8 form, in upper-case hex.
[[nodiscard]] QString percentEncodedWithLinkCharacterSet(const QString &text);

} // namespace nemba
