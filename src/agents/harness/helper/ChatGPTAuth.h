#pragma once

#include "ChatGPTCredential.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba::agent {

// OpenAI's sign-in service as ChatGPT sign-in uses it: where it is and the
// public client identifier the tokens are made for (no secret: it names the
// app that signs in). NEMBA_CHATGPT_AUTH_URL and NEMBA_CHATGPT_CLIENT_ID move
// it elsewhere (a test's own service).
struct ChatGPTAuthService
{
    static inline const QString defaultBaseURL = QStringLiteral("https://auth.openai.com");
    static inline const QString defaultClientID = QStringLiteral("app_EMoamEEZ73f0CkXaXp7hrann");

    QUrl base{defaultBaseURL};
    QString clientID = defaultClientID;

    [[nodiscard]] static ChatGPTAuthService fromEnvironment();

    // `path` below the service's address ("/oauth/token").
    [[nodiscard]] QUrl url(const QString &path) const;
    [[nodiscard]] QUrl tokenURL() const { return url(QStringLiteral("/oauth/token")); }
};

// The ChatGPT account an ID token was issued for ("chatgpt_account_id" of its
// "https://api.openai.com/auth" claims); empty when it names none. The token
// is read, not verified: it came straight from the service over TLS.
[[nodiscard]] QString chatGPTAccountOf(const QString &idToken);

// When the access token of a token answer expires, in milliseconds since
// 1970: its "expires_in", else the access token's own "exp", else in an hour
// (a refused token is renewed anyway).
[[nodiscard]] double chatGPTExpiryOf(const QJsonObject &answer, qint64 nowMs);

// The sentence when the sign-in service gave no answer (status 0) or an
// error of its own.
[[nodiscard]] QString chatGPTServiceTrouble(int status);

} // namespace nemba::agent
