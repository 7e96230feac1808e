#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba::ovri::base32 {

// RFC 4648 base32 without padding, in lower case.
[[nodiscard]] QByteArray encodeLower(const QByteArray &bytes);

// Decodes unpadded base32 in the upper-case alphabet (A to Z, 2 to 7). Lengths
// no encoding produces and stray bits in the last character fail, so each byte
// string has exactly one text. On failure `error` says why.
[[nodiscard]] std::optional<QByteArray> decodeUpper(QByteArrayView text, QString *error = nullptr);

// ASCII letters a to z turned to upper case; nothing else changes.
[[nodiscard]] QByteArray asciiUpper(QByteArrayView text);

} // namespace nemba::ovri::base32
