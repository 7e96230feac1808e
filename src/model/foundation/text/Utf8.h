#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// The bytes read as UTF-8; none when they are not valid UTF-8 (Qt's own
// decoders substitute U+FFFD instead of failing). A byte-order mark is kept.
[[nodiscard]] std::optional<QString> strictUtf8Decoded(const QByteArray &bytes);

} // namespace nemba
