/*
 * Turns an error's kind and payload into one line of text for the log, with free text passed
 * through an escaping helper so it cannot break the line or blur where the payload ends.
 */
#include "BackendSpawnError.h"

namespace nemba {

namespace {

// Quoted on one line, so a multi-line standard-error tail stays one log entry.
QString quoted(const QString &text)
{
    QString result;
    // Room for the two outer quotes only; each escape adds one more and the string grows: a"b
    // reserves 5 but ends at 6.
    result.reserve(text.size() + 2);
    result.append(u'"');
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            result.append(QLatin1String("\\\""));
            break;
        // Doubled, so a backslash followed by n in the text stays distinct from an escaped line
        // break.
        case u'\\':
            result.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            result.append(QLatin1String("\\n"));
            break;
        case u'\r':
            result.append(QLatin1String("\\r"));
            break;
        case u'\t':
            result.append(QLatin1String("\\t"));
            break;
        default:
            result.append(c);
        }
    }
    result.append(u'"');
    return result;
}

} // namespace

QString BackendSpawnError::description() const
{
    switch (m_kind) {
    case Kind::environmentDirectoryMissing:
        return QStringLiteral("environmentDirectoryMissing(%1)").arg(quoted(m_text));
    case Kind::launchFailed:
        return QStringLiteral("launchFailed(%1)").arg(quoted(m_text));
    case Kind::exited:
        // The text goes in last, since a later arg() would replace a %1 inside it.
        return QStringLiteral("exited(code: %1, stderr: %2)").arg(m_code).arg(quoted(m_text));
    case Kind::closed:
        return QStringLiteral("closed");
    }
    return QString();
}

} // namespace nemba
