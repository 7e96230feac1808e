#pragma once

#include "FakeHttpServer.h"

#include <QString>

namespace nemba::test {

// OpenAI's sign-in service as ChatGPT sign-in by a code and its renewal use
// it, on the server's handler (routes queued on the server come first):
//   POST /api/accounts/deviceauth/usercode  JSON {"client_id"}
//        → {"device_auth_id", "user_code", "interval"} (the interval a text)
//   POST /api/accounts/deviceauth/token     JSON {"device_auth_id", "user_code"}
//        → 403 while the person has not entered the code, then
//          {"authorization_code", "code_challenge", "code_verifier"}
//   POST /oauth/token  form: grant_type "authorization_code" with the code,
//        the verifier, the client id and "<service>/deviceauth/callback"
//        → {"id_token", "access_token", "refresh_token", "expires_in"}
//   POST /oauth/token  JSON: grant_type "refresh_token" with the client id
//        and the refresh token it issued last → the same, tokens renewed
// It is strict: another client id, a body that is not of its type, a member
// it does not know, an unknown device or code, or a used code is refused with
// 400 and its error, a refresh token it did not issue last with 401
// "invalid_grant"; every other path is 404.
class FakeOpenAIAuth
{
public:
    enum class Outcome {
        approve,
        deny,        // the person declined: 400 "access_denied"
        keepWaiting, // never entered
    };

    FakeOpenAIAuth(FakeHttpServer &server, QString clientID);

    // "Not yet" answers before the outcome.
    int pendingPolls = 1;
    Outcome outcome = Outcome::approve;
    // The interval it asks for, in seconds.
    QString interval = QStringLiteral("0");
    QString userCode = QStringLiteral("K7PQ-M2XD");
    // The ChatGPT account of the ID tokens it issues; empty names none.
    QString accountID = QStringLiteral("acct-5150");
    // "expires_in" of its token answers; 0 leaves it out.
    int lifetime = 3600;
    // The tokens it issues next (each answer appends a count to them).
    QString accessPrefix = QStringLiteral("access-");
    QString refreshPrefix = QStringLiteral("refresh-");

    // The refresh token it takes next (it issued it, say, before a restart).
    void acceptRefresh(QString token) { m_refresh = std::move(token); }

    [[nodiscard]] int polls() const { return m_polls; }
    [[nodiscard]] int tokenAnswers() const { return m_issued; }
    [[nodiscard]] const QString &lastAccess() const { return m_access; }
    [[nodiscard]] const QString &lastRefresh() const { return m_refresh; }

    // An unsigned ID token naming `account` as OpenAI's do.
    [[nodiscard]] static QString idToken(const QString &account);

private:
    [[nodiscard]] FakeHttpResponse answer(const FakeHttpRequest &request);
    [[nodiscard]] FakeHttpResponse userCodeAnswer(const FakeHttpRequest &request);
    [[nodiscard]] FakeHttpResponse pollAnswer(const FakeHttpRequest &request);
    [[nodiscard]] FakeHttpResponse tokenAnswer(const FakeHttpRequest &request);
    [[nodiscard]] FakeHttpResponse issueTokens();

    FakeHttpServer &m_server;
    QString m_clientID;
    QString m_deviceAuthID;
    QString m_code;
    QString m_verifier;
    QString m_access;
    QString m_refresh;
    int m_polls = 0;
    int m_issued = 0;
};

} // namespace nemba::test
