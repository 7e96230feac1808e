#include "ChatGPTAccess.h"

#include "HostTools.h"
#include "ProviderRequest.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

#include <cstdio>

namespace nemba::agent {

ChatGPTAccess::ChatGPTAccess(HostTools &hostTools, std::optional<ChatGPTCredential> credential, QUrl tokenURL,
                             QString clientID, QObject *parent)
    : QObject(parent)
    , m_hostTools(hostTools)
    , m_credential(std::move(credential))
    , m_tokenURL(std::move(tokenURL))
    , m_clientID(std::move(clientID))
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
    m_waiting.append(std::move(done));
    if (m_renewal)
        return;
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), m_credential->refresh);
    form.addQueryItem(QStringLiteral("client_id"), m_clientID);
    auto status = std::make_shared<int>(0);
    auto answer = std::make_shared<QByteArray>();
    ProviderRequest::Callbacks callbacks;
    callbacks.head = [status](int code) { *status = code; };
    callbacks.body = [answer](QByteArrayView bytes) {
        if (answer->size() < 256 * 1024)
            answer->append(bytes);
    };
    callbacks.ended = [this, status, answer] { finishRenewal(*status, *answer); };
    callbacks.failed = [this](ProviderRequest::Failure) { finishRenewal(0, {}); };
    m_renewal = new ProviderRequest("POST", m_tokenURL,
                                    {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                                    form.toString(QUrl::FullyEncoded).toUtf8(), std::chrono::seconds(30),
                                    std::move(callbacks), this);
    m_renewal->start();
}

void ChatGPTAccess::finishRenewal(int status, const QByteArray &body)
{
    if (m_renewal)
        m_renewal->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString access = answer.value(QLatin1String("access_token")).toString();
    std::optional<ChatGPTCredential> renewed;
    QString why;
    if (status >= 200 && status < 300 && !access.isEmpty()) {
        ChatGPTCredential credential = *m_credential;
        credential.access = access;
        if (const QString refresh = answer.value(QLatin1String("refresh_token")).toString(); !refresh.isEmpty())
            credential.refresh = refresh;
        const double lifetime = answer.value(QLatin1String("expires_in")).toDouble(3600);
        credential.expires = double(QDateTime::currentMSecsSinceEpoch()) + lifetime * 1000.0;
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
    } else if (status == 0) {
        why = QStringLiteral("Nemba could not reach OpenAI’s sign-in service. Check this computer’s internet connection, "
                             "then try again.");
    } else {
        why = QStringLiteral("OpenAI’s sign-in service is having trouble right now (status %1). Try again in a moment.")
                  .arg(status);
    }
    m_renewal.clear();
    for (const Done &done : std::exchange(m_waiting, {}))
        done(renewed, why);
}

} // namespace nemba::agent
