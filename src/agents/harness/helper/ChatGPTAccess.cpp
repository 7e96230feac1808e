/*
 * Hands callers the held ChatGPT credential and renews it at OpenAI's token endpoint when it is
 * near expiry or when renew() is called outright. fresh() answers at once when it can and
 * otherwise joins renew(), which queues the callback in m_waiting; finishRenewal() then gives the
 * whole queue one result. A failed renewal leaves the held credential as it was, so a later call
 * can try again.
 */
#include "ChatGPTAccess.h"

#include "HostTools.h"
#include "ProviderRequest.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

namespace nemba::agent {

ChatGPTAccess::ChatGPTAccess(HostTools &hostTools, std::optional<ChatGPTCredential> credential,
                             ChatGPTAuthService service, QObject *parent)
    : QObject(parent)
    , m_hostTools(hostTools)
    , m_credential(std::move(credential))
    , m_service(std::move(service))
{
}

QString ChatGPTAccess::signInExpired()
{
    return QStringLiteral("The ChatGPT sign-in has expired. Sign in again under Settings → Providers.");
}

void ChatGPTAccess::fresh(Done done)
{
    if (!m_credential) {
        done(std::nullopt, QStringLiteral("OpenAI is not signed in. Sign in with ChatGPT under Settings → Providers."));
        return;
    }
    // Times are milliseconds since 1970: with marginMs taken off, a token with 50 s left is
    // renewed and one with 70 s left is used. While a renewal is in flight even a token with time
    // left is held back, since renew() may have been called because the service refused it.
    if (m_credential->expires - marginMs > double(QDateTime::currentMSecsSinceEpoch()) && !m_renewal) {
        done(m_credential, QString());
        return;
    }
    renew(std::move(done));
}

void ChatGPTAccess::renew(Done done)
{
    if (!m_credential) {
        done(std::nullopt, signInExpired());
        return;
    }
    // Queued before the check below, so a caller arriving during a renewal is answered by that one
    // and sends no second request.
    m_waiting.append(std::move(done));
    if (m_renewal)
        return;
    // As OpenAI's own command-line client renews its sign-in.
    const QJsonObject request{{QStringLiteral("client_id"), m_service.clientID},
                              {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                              {QStringLiteral("refresh_token"), m_credential->refresh},
                              {QStringLiteral("scope"), QStringLiteral("openid profile email")}};
    m_renewal = ProviderRequest::exchange(
        "POST", m_service.tokenURL(), {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
        QJsonDocument(request).toJson(QJsonDocument::Compact), 256 * 1024,
        [this](int status, const QByteArray &answer) { finishRenewal(status, answer); }, this);
}

void ChatGPTAccess::finishRenewal(int status, const QByteArray &body)
{
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString access = answer.value(QLatin1String("access_token")).toString();
    std::optional<ChatGPTCredential> renewed;
    QString why;
    if (status >= 200 && status < 300 && !access.isEmpty()) {
        ChatGPTCredential credential = *m_credential;
        credential.access = access;
        // The answer may leave out a refresh token; the one already held then stays in use.
        if (const QString refresh = answer.value(QLatin1String("refresh_token")).toString(); !refresh.isEmpty())
            credential.refresh = refresh;
        credential.expires = chatGPTExpiryOf(answer, QDateTime::currentMSecsSinceEpoch());
        m_credential = credential;
        renewed = credential;
        m_hostTools.request(QStringLiteral("provider.credentials.update"),
                            QJsonObject{{QStringLiteral("provider"), QStringLiteral("openai-codex")},
                                        {QStringLiteral("credential"), credential.toJson()}},
                            [](const HostTools::Answer &saved) {
                                if (!saved.ok)
                                    std::fprintf(stderr, "nemba-agent: the app kept no renewed sign-in: %s\n",
                                                 qPrintable(saved.message));
                            });
    } else if (status == 400 || status == 401 || status == 403) {
        why = signInExpired();
    } else {
        why = chatGPTServiceTrouble(status);
    }
    // The request is cleared and the queue swapped out before a callback runs: one that calls
    // renew() again then starts a new request and joins a new queue, instead of changing the list
    // being walked.
    m_renewal.clear();
    for (const Done &done : std::exchange(m_waiting, {}))
        done(renewed, why);
}

} // namespace nemba::agent
