#pragma once

#include <QByteArray>
#include <QString>

namespace nemba {

// Each byte as two lower-case hexadecimal digits, with no separator.
[[nodiscard]] QString dataHexString(const QByteArray &bytes);

// The first `count` bytes of a digest written as dataHexString does; all of it
// when `count` reaches its length.
[[nodiscard]] QString digestPrefixHexString(const QByteArray &digest, qsizetype count);

} // namespace nemba
