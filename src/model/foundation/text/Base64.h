#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace nemba {

// Standard Base64 (RFC 4648 alphabet) with its padding required: the length
// is a multiple of four, "=" appears only as the last one or two characters,
// and nothing else is skipped, line breaks and spaces included. None for any
// other text. Qt's own decoder, even when told to abort on errors, accepts a
// missing padding.
[[nodiscard]] std::optional<QByteArray> strictBase64Decoded(QStringView text);
[[nodiscard]] std::optional<QByteArray> strictBase64Decoded(QByteArrayView text);

} // namespace nemba
