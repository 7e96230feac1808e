/*
 * Locates OpenAI's sign-in endpoints and reads the account and the expiry out of its token
 * answers. Both the first sign-in and later renewals build on these functions, which keep no state
 * between calls. A missing or malformed value comes back as an empty text or a fallback, so
 * callers check for emptiness rather than for an error.
 */
#include "ChatGPTAuth.h"

#include <QJsonDocument>

namespace nemba::agent {

namespace {

// The claims of a JSON web token: its middle part, base64url without padding.
QJsonObject claimsOf(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts.at(1).isEmpty())
        return {};
    // Without the abort flag Qt would skip characters outside the alphabet and decode the rest;
    // with it, a damaged middle part yields no claims.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                    | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QJsonDocument::fromJson(*decoded).object();
}

} // namespace

ChatGPTAuthService ChatGPTAuthService::fromEnvironment()
{
    ChatGPTAuthService service;
    if (const QString base = qEnvironmentVariable("NEMBA_CHATGPT_AUTH_URL"); !base.isEmpty())
        service.base = QUrl(base);
    if (const QString client = qEnvironmentVariable("NEMBA_CHATGPT_CLIENT_ID"); !client.isEmpty())
        service.clientID = client;
    return service;
}

QUrl ChatGPTAuthService::url(const QString &path) const
{
    // Trailing slashes go because `path` brings its own: a base ending in "/auth/" with
    // "/oauth/token" ends in "/auth/oauth/token".
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path);
}

QString chatGPTAccountOf(const QString &idToken)
{
    return claimsOf(idToken)
        .value(QLatin1String("https://api.openai.com/auth"))
        .toObject()
        .value(QLatin1String("chatgpt_account_id"))
        .toString();
}

double chatGPTExpiryOf(const QJsonObject &answer, qint64 nowMs)
{
    // A lifetime is in seconds from nowMs: 3600 at nowMs 1,000,000 gives 4,600,000. An absent,
    // non-numeric, zero or negative one falls through to the token's "exp", which already counts
    // from 1970 and needs only scaling to milliseconds.
    if (const double lifetime = answer.value(QLatin1String("expires_in")).toDouble(-1); lifetime > 0)
        return double(nowMs) + lifetime * 1000.0;
    const double expiry = claimsOf(answer.value(QLatin1String("access_token")).toString())
                              .value(QLatin1String("exp"))
                              .toDouble(-1);
    if (expiry > 0)
        return expiry * 1000.0;
    return double(nowMs) + 3600.0 * 1000.0;
}

QString chatGPTServiceTrouble(int status)
{
    if (status == 0)
        return QStringLiteral("Nemba could not reach OpenAI’s sign-in service. Check this computer’s internet "
                              "connection, then try again.");
    return QStringLiteral("OpenAI’s sign-in service is having trouble right now (status %1). Try again in a moment.")
        .arg(status);
}

} // namespace nemba::agent
