/*
 * Plays a device sign-in and token renewal as a small state machine behind the server's handler. A
 * user code request sets the device id, polling with that id yields a code and verifier, and the
 * token step trades these, or the current refresh token, for new tokens. Each step compares the
 * request with members an earlier step stored, so the order of calls matters. Counts of polls and
 * issued tokens number the codes and tokens.
 */
#include "FakeOpenAIAuth.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

namespace nemba::test {

namespace {

FakeHttpResponse refused(int status, const QString &error)
{
    return FakeHttpResponse::json(status, QJsonObject{{"error", error}});
}

// The JSON object of a body sent as JSON with exactly `members`, all texts.
std::optional<QJsonObject> jsonBody(const FakeHttpRequest &request, const QSet<QString> &members)
{
    // A prefix test, so a charset parameter after the type is accepted; a missing header reads as
    // empty and is refused.
    if (!request.header("Content-Type").value_or(QByteArray()).startsWith("application/json"))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The loop refuses unknown members and values that are not text, and the size check after it
    // catches missing ones. For the single member "client_id", {"client_id": 1} fails in the loop
    // and {} fails on size.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!members.contains(it.key()) || !it.value().isString())
            return std::nullopt;
    }
    if (object.size() != members.size())
        return std::nullopt;
    return object;
}

} // namespace

FakeOpenAIAuth::FakeOpenAIAuth(FakeHttpServer &server, QString clientID)
    : m_server(server)
    , m_clientID(std::move(clientID))
{
    m_server.setHandler([this](const FakeHttpRequest &request) { return answer(request); });
}

QString FakeOpenAIAuth::idToken(const QString &account)
{
    // The account sits in a nested claim object, not at the top level of the token. The third part
    // of the token is constant, so a client that verified the RS256 signature would refuse it.
    QJsonObject auth{{"chatgpt_plan_type", "plus"}};
    if (!account.isEmpty())
        auth.insert("chatgpt_account_id", account);
    const auto part = [](const QJsonObject &object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(QByteArray::Base64UrlEncoding
                                                                              | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({{"alg", "RS256"}, {"typ", "JWT"}}) + '.'
                               + part({{"email", "ada@example.com"}, {"https://api.openai.com/auth", auth}}) + ".c2ln");
}

FakeHttpResponse FakeOpenAIAuth::answer(const FakeHttpRequest &request)
{
    const QByteArray path = request.path();
    // The path is judged before the method: a GET on one of these paths gets 405, while an unknown
    // path gets 404 whatever its method.
    const bool known = path == "/api/accounts/deviceauth/usercode" || path == "/api/accounts/deviceauth/token"
                       || path == "/oauth/token";
    if (!known)
        return FakeHttpResponse::json(404, QJsonObject{{"detail", "Not Found"}});
    if (request.method != "POST")
        return FakeHttpResponse::json(405, QJsonObject{{"detail", "Method Not Allowed"}});
    if (path == "/api/accounts/deviceauth/usercode")
        return userCodeAnswer(request);
    if (path == "/api/accounts/deviceauth/token")
        return pollAnswer(request);
    return tokenAnswer(request);
}

FakeHttpResponse FakeOpenAIAuth::userCodeAnswer(const FakeHttpRequest &request)
{
    const std::optional<QJsonObject> body = jsonBody(request, {"client_id"});
    if (!body)
        return refused(400, "invalid_request");
    if (body->value("client_id").toString() != m_clientID)
        return refused(400, "invalid_client");
    // Starts the flow over: the stored device id is replaced, the poll count returns to zero, and
    // a code not yet redeemed stops being accepted.
    m_deviceAuthID = QStringLiteral("deviceauth_%1").arg(m_server.requests().size());
    m_polls = 0;
    m_code.clear();
    return FakeHttpResponse::json(200, QJsonObject{{"device_auth_id", m_deviceAuthID},
                                                   {"user_code", userCode},
                                                   {"interval", interval},
                                                   {"expires_at", "2099-01-01T00:00:00Z"}});
}

FakeHttpResponse FakeOpenAIAuth::pollAnswer(const FakeHttpRequest &request)
{
    const std::optional<QJsonObject> body = jsonBody(request, {"device_auth_id", "user_code"});
    if (!body)
        return refused(400, "invalid_request");
    // The stored id is empty until a user code has been requested; without the first test a body
    // with an empty id would match it.
    if (m_deviceAuthID.isEmpty() || body->value("device_auth_id").toString() != m_deviceAuthID
        || body->value("user_code").toString() != userCode)
        return refused(400, "invalid_device_auth");
    // Refused requests above are not counted. With pendingPolls 1 the first counted poll gets 403
    // and the second reaches the outcome; with 0 the first one does.
    ++m_polls;
    if (m_polls <= pendingPolls || outcome == Outcome::keepWaiting)
        return FakeHttpResponse::json(403, QJsonObject{{"error", QJsonObject{{"message", "Device authorization is pending"},
                                                                            {"code", "deviceauth_authorization_unknown"}}}});
    if (outcome == Outcome::deny)
        return refused(400, "access_denied");
    // A further approved poll replaces both values, so just the latest pair can be redeemed.
    m_code = QStringLiteral("ac_%1").arg(m_polls);
    // The plus, slash and equals sign exercise form encoding: a client that sends the plus
    // unescaped has it read as a space in tokenAnswer() and gets "invalid_grant".
    m_verifier = QStringLiteral("verifier-%1-with+plus/slash=").arg(m_polls);
    return FakeHttpResponse::json(200, QJsonObject{{"authorization_code", m_code},
                                                   {"code_challenge", "challenge"},
                                                   {"code_verifier", m_verifier}});
}

FakeHttpResponse FakeOpenAIAuth::tokenAnswer(const FakeHttpRequest &request)
{
    const QByteArray type = request.header("Content-Type").value_or(QByteArray());
    // The content type picks the grant: a form redeems a code, and anything else must pass as a
    // JSON refresh.
    if (type.startsWith("application/x-www-form-urlencoded")) {
        // QUrlQuery leaves "+" as it is; a form means a space by it.
        const QUrlQuery form(QString::fromUtf8(QByteArray(request.body).replace('+', "%20")));
        const auto value = [&form](const char *name) {
            return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
        };
        // The five fields are the grant type, client id, code, verifier and redirect address. A
        // sixth is refused even when those are right.
        if (form.queryItems().size() != 5 || value("grant_type") != QLatin1String("authorization_code"))
            return refused(400, "invalid_request");
        if (value("client_id") != m_clientID)
            return refused(400, "invalid_client");
        if (m_code.isEmpty() || value("code") != m_code || value("code_verifier") != m_verifier
            || value("redirect_uri") != m_server.url(QStringLiteral("/deviceauth/callback")).toString())
            return refused(400, "invalid_grant");
        // Makes the code work once, as the empty test above then refuses it. Failed attempts
        // return earlier and leave it usable.
        m_code.clear();
        return issueTokens();
    }
    const std::optional<QJsonObject> body = jsonBody(request, {"client_id", "grant_type", "refresh_token", "scope"});
    if (!body || body->value("grant_type").toString() != QLatin1String("refresh_token"))
        return refused(400, "invalid_request");
    if (body->value("client_id").toString() != m_clientID)
        return refused(400, "invalid_client");
    // Issuing replaces m_refresh, so once "refresh-2" is out, "refresh-1" gets 401. The empty test
    // refuses a renewal before a token was issued or set through acceptRefresh().
    if (m_refresh.isEmpty() || body->value("refresh_token").toString() != m_refresh)
        return refused(401, "invalid_grant");
    return issueTokens();
}

FakeHttpResponse FakeOpenAIAuth::issueTokens()
{
    // Counted up first, so with the default prefixes the first answer carries "access-1" and
    // "refresh-1". Both grants share the count.
    ++m_issued;
    m_access = accessPrefix + QString::number(m_issued);
    m_refresh = refreshPrefix + QString::number(m_issued);
    QJsonObject tokens{{"id_token", idToken(accountID)},
                       {"access_token", m_access},
                       {"refresh_token", m_refresh},
                       {"token_type", "Bearer"},
                       {"scope", "openid profile email offline_access"}};
    if (lifetime > 0)
        tokens.insert("expires_in", lifetime);
    return FakeHttpResponse::json(200, tokens);
}

} // namespace nemba::test
