/*
 * Holds the status and summary of a failed HTTP reply and words them for a person. The summary is
 * redacted once, on construction, so summary() and description() both work on the redacted text.
 * description() prefers the server's own words and falls back to sentences chosen by status when
 * summarySaysNothing() finds those words empty of meaning.
 */
#include "HTTPError.h"

#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

namespace nemba {

// Redaction knows only the secrets noted so far, so a key has to be noted before an error that may
// quote it is built.
HTTPError::HTTPError(int status, const QString &summary)
    : m_status(status)
    , m_summary(LogScrubber::redactKnownSecrets(summary))
{
}

namespace {

QLatin1StringView reasonPhrase(int status)
{
    // The phrases are lower case and without a final period because they are compared with text
    // brought into that form. A status not listed gives an empty view.
    switch (status) {
    case 400: return QLatin1StringView("bad request");
    case 401: return QLatin1StringView("unauthorized");
    case 403: return QLatin1StringView("forbidden");
    case 404: return QLatin1StringView("not found");
    case 405: return QLatin1StringView("method not allowed");
    case 408: return QLatin1StringView("request timeout");
    case 409: return QLatin1StringView("conflict");
    case 413: return QLatin1StringView("payload too large");
    case 415: return QLatin1StringView("unsupported media type");
    case 422: return QLatin1StringView("unprocessable entity");
    case 429: return QLatin1StringView("too many requests");
    case 500: return QLatin1StringView("internal server error");
    case 501: return QLatin1StringView("not implemented");
    case 502: return QLatin1StringView("bad gateway");
    case 503: return QLatin1StringView("service unavailable");
    case 504: return QLatin1StringView("gateway timeout");
    default: return {};
    }
}

} // namespace

bool HTTPError::summarySaysNothing() const
{
    // Traced for status 404 and "404 Not Found.": lower case gives "404 not found.", the period
    // goes, then the code, and the remaining "not found" equals the phrase, so the result is true.
    QString text = m_summary.trimmed().toLower();
    if (text.isEmpty())
        return true;
    // A proxy's or a framework's page for the status, written for a browser.
    if (text.startsWith(QLatin1Char('<')))
        return true;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    const QString code = QString::number(m_status);
    if (text.startsWith(code))
        text = text.mid(code.size()).trimmed();
    // The phrase must belong to this very status: "Not Found" on a 500 counts as an explanation.
    // The emptiness test keeps a status without a phrase from matching an empty text.
    return text == code || (!reasonPhrase(m_status).isEmpty() && text == reasonPhrase(m_status));
}

bool HTTPError::isUnanswered() const
{
    return m_status == 502 || m_status == 503 || m_status == 504;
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
    // A useful summary outranks the status sentences below: a 503 with "Database locked" reads
    // "HTTP 503: Database locked", while a 503 with "Service Unavailable" falls through to the
    // next check. The summary is filled in last, so a "%1" inside it is not taken for a
    // placeholder.
    if (!summarySaysNothing())
        return QStringLiteral("HTTP %1: %2").arg(m_status).arg(m_summary);
    if (isUnanswered())
        return QStringLiteral("The bot's server is not answering (HTTP %1).").arg(m_status);
    if (m_status == 404) {
        return QStringLiteral("The bot's server has nothing at this address (HTTP 404). "
                              "Check the bot's address in its settings.");
    }
    return QStringLiteral("The bot's server failed the request without saying why (HTTP %1).").arg(m_status);
}

} // namespace nemba
