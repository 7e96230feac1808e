/*
 * Turns bytes into hexadecimal text, whole or cut to a prefix first.
 */
#include "foundation/text/HexText.h"

#include <algorithm>

namespace nemba {

QString dataHexString(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QString digestPrefixHexString(const QByteArray &digest, qsizetype count)
{
    // first() needs a count from 0 to size(); a count of -1 gives empty text.
    return dataHexString(digest.first(std::clamp<qsizetype>(count, 0, digest.size())));
}

} // namespace nemba
