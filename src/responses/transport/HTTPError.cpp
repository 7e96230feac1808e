#include "HTTPError.h"

#include "foundation/Log.h"

namespace nemba {

HTTPError::HTTPError(int status, const QString &summary)
    : m_status(status)
    , m_summary(LogScrubber::redactKnownSecrets(summary))
{
}

QString HTTPError::description() const
{
    return QStringLiteral("HTTP %1: %2").arg(m_status).arg(m_summary);
}

} // namespace nemba
