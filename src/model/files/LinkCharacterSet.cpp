#include "LinkCharacterSet.h"

#include <QUrl>

namespace nemba {

QString percentEncodedWithLinkCharacterSet(const QString &text)
{
    // Qt's unreserved set is exactly the link character set.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace nemba
