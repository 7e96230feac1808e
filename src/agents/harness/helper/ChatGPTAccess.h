#pragma once

#include "ChatGPTAuth.h"
#include "ProviderSettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

namespace nemba::agent {

class HostTools;
class ProviderRequest;

// The ChatGPT sign-in the helper was started with, kept fresh: an access
// token about to expire (or refused) is renewed with the refresh token at
// OpenAI's sign-in service, and the renewed credential is handed to the app
// through the host tool "provider.credentials.update", so the next launch
// starts with it. Callers waiting at once share one renewal.
class ChatGPTAccess : public QObject
{
    Q_OBJECT

public:
    // Renewed this long before it expires.
    static constexpr qint64 marginMs = 60 * 1000;

    using Done = std::function<void(std::optional<ChatGPTCredential>, QString why)>;

    ChatGPTAccess(HostTools &hostTools, std::optional<ChatGPTCredential> credential, ChatGPTAuthService service,
                  QObject *parent = nullptr);

    [[nodiscard]] bool isSignedIn() const { return m_credential.has_value(); }

    // A credential that has not expired: the one held, or a renewed one.
    void fresh(Done done);
    // Renews whatever the expiry says (the service refused the token).
    void renew(Done done);

    [[nodiscard]] static QString signInExpired();

private:
    void finishRenewal(int status, const QByteArray &answer);

    HostTools &m_hostTools;
    std::optional<ChatGPTCredential> m_credential;
    ChatGPTAuthService m_service;
    QList<Done> m_waiting;
    QPointer<ProviderRequest> m_renewal;
};

} // namespace nemba::agent
