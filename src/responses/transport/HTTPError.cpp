#include "HTTPError.h"

#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

namespace nemba {

HTTPError::HTTPError(int status, const QString &summary)
    : m_status(status)
    , m_summary(LogScrubber::redactKnownSecrets(summary))
{
}

QString HTTPError::description() const
{
    // A redirect status that reaches a caller is one the transport did not
    // follow (the key never goes to another origin).
    if (m_status >= 300 && m_status <= 399) {
        return QStringLiteral("The bot's server sent the request to another address (HTTP %1). "
                              "Check the bot's address in its settings.")
            .arg(m_status);
    }
    if (isBlank(m_summary))
        return QStringLiteral("The bot's server failed the request without saying why (HTTP %1).").arg(m_status);
    return QStringLiteral("HTTP %1: %2").arg(m_status).arg(m_summary);
}

} // namespace nemba
