/*
 * Runs the device-code sign-in as a chain of HTTP requests, each answer handler starting the next
 * step. start() asks for a code, codeAnswered() announces it and arms the timer, poll() and
 * pollAnswered() take turns until the code is approved or the patience runs out, and
 * tokensAnswered() builds the credential. The steps share m_request for the request in flight and
 * m_done, which is set once the sign-in has succeeded or failed and makes late answers fall away.
 * An attempt ends in signedIn() or failed(), not both.
 */
#include "ChatGPTSignIn.h"

#include "ProviderRequest.h"

#include <QDateTime>
#include <QJsonDocument>

namespace nemba::agent {

namespace {

QString unreadable()
{
    return QStringLiteral("OpenAI’s sign-in service sent an answer Nemba could not read. Try again in a moment.");
}

// A text member; empty when it is absent or of another type.
QString text(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString();
}

// The poll interval in seconds; the service sends it as a text.
std::optional<std::chrono::milliseconds> intervalOf(const QJsonValue &value)
{
    // Takes a JSON number or a numeric text: 5 and "5" both give 5000 ms. Text that does not
    // parse, another JSON type, or a value below 0 or above 3600 gives none.
    bool ok = value.isDouble();
    double seconds = value.toDouble();
    if (value.isString())
        seconds = value.toString().trimmed().toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 3600)
        return std::nullopt;
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

} // namespace

ChatGPTSignIn::ChatGPTSignIn(ChatGPTAuthService service, std::chrono::milliseconds patience, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_patience(patience)
{
    // Single shot, because the next poll is timed from the answer to the last one; a slow answer
    // therefore cannot make polls pile up.
    m_nextPoll.setSingleShot(true);
    connect(&m_nextPoll, &QTimer::timeout, this, &ChatGPTSignIn::poll);
}

void ChatGPTSignIn::start()
{
    post(QStringLiteral("/api/accounts/deviceauth/usercode"), "application/json",
         QJsonDocument(QJsonObject{{QStringLiteral("client_id"), m_service.clientID}}).toJson(QJsonDocument::Compact),
         &ChatGPTSignIn::codeAnswered);
}

void ChatGPTSignIn::post(const QString &path, QByteArray contentType, QByteArray body,
                         void (ChatGPTSignIn::*answered)(int, const QByteArray &))
{
    m_request = ProviderRequest::exchange(
        "POST", m_service.url(path), {{"Content-Type", std::move(contentType)}, {"Accept", "application/json"}},
        std::move(body), answerLimit, [this, answered](int status, const QByteArray &answer) {
            // Cleared before the handler runs, because the handler may post the next request and
            // store it here; clearing afterwards would lose that one. The m_done check drops an
            // answer that arrives after the sign-in has ended.
            m_request.clear();
            if (!m_done)
                (this->*answered)(status, answer);
        },
        this);
}

void ChatGPTSignIn::codeAnswered(int status, const QByteArray &body)
{
    if (status == 404) {
        fail(QStringLiteral("OpenAI’s sign-in service does not offer signing in with a code. Use an OpenAI API key "
                            "instead."));
        return;
    }
    if (status < 200 || status > 299) {
        fail(chatGPTServiceTrouble(status));
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    m_deviceAuthID = text(answer, QLatin1StringView("device_auth_id"));
    m_userCode = text(answer, QLatin1StringView("user_code"));
    if (m_userCode.isEmpty())
        m_userCode = text(answer, QLatin1StringView("usercode"));
    // An absent interval means the default, but one that is present and unusable, null included,
    // makes the whole answer unreadable.
    const QJsonValue interval = answer.value(QLatin1StringView("interval"));
    const std::optional<std::chrono::milliseconds> every = interval.isUndefined()
                                                                ? std::optional(defaultInterval)
                                                                : intervalOf(interval);
    if (m_deviceAuthID.isEmpty() || m_userCode.isEmpty() || !every) {
        fail(unreadable());
        return;
    }
    // An interval of 0 becomes 100 ms here. The patience starts to run before the code is
    // announced, so time the person spends looking at it counts.
    m_interval = std::max(*every, shortestInterval);
    m_waiting.start();
    Q_EMIT codeReady(m_userCode, m_service.url(QStringLiteral("/codex/device")));
    if (!m_done)
        m_nextPoll.start(m_interval);
}

void ChatGPTSignIn::poll()
{
    post(QStringLiteral("/api/accounts/deviceauth/token"), "application/json",
         QJsonDocument(QJsonObject{{QStringLiteral("device_auth_id"), m_deviceAuthID},
                                   {QStringLiteral("user_code"), m_userCode}})
             .toJson(QJsonDocument::Compact),
         &ChatGPTSignIn::pollAnswered);
}

void ChatGPTSignIn::pollAnswered(int status, const QByteArray &body)
{
    if (status == 403 || status == 404) {
        // Not entered yet.
        const auto waited = std::chrono::milliseconds(m_waiting.elapsed());
        if (waited >= m_patience) {
            fail(QStringLiteral("The sign-in code expired before it was entered. Connect again for a new code."));
            return;
        }
        // The last wait is cut short so that a final poll falls at the limit: with 15 minutes of
        // patience, 14:58 gone and a 5 s interval, the next poll comes in 2 s. If that one is
        // still refused, the check above ends the sign-in.
        m_nextPoll.start(std::min(m_interval, m_patience - waited));
        return;
    }
    if (status == 0 || status >= 500) {
        fail(chatGPTServiceTrouble(status));
        return;
    }
    if (status < 200 || status > 299) {
        fail(QStringLiteral("OpenAI did not approve the sign-in. Connect again for a new code."));
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString code = text(answer, QLatin1StringView("authorization_code"));
    const QString verifier = text(answer, QLatin1StringView("code_verifier"));
    if (code.isEmpty() || verifier.isEmpty()) {
        fail(unreadable());
        return;
    }
    // The verifier comes from the service's own answer and is sent back with the code. Values are
    // percent-encoded, so a "+" travels as %2B and is not read as a space, and an "&" or "="
    // inside a value cannot split the form.
    QByteArray form;
    for (const auto &[name, value] :
         {std::pair{"grant_type", QStringLiteral("authorization_code")}, std::pair{"code", code},
          std::pair{"redirect_uri", m_service.url(QStringLiteral("/deviceauth/callback")).toString(QUrl::FullyEncoded)},
          std::pair{"client_id", m_service.clientID}, std::pair{"code_verifier", verifier}}) {
        if (!form.isEmpty())
            form += '&';
        form += QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    }
    post(QStringLiteral("/oauth/token"), "application/x-www-form-urlencoded", form,
         &ChatGPTSignIn::tokensAnswered);
}

void ChatGPTSignIn::tokensAnswered(int status, const QByteArray &body)
{
    if (status == 0 || status >= 500) {
        fail(chatGPTServiceTrouble(status));
        return;
    }
    if (status < 200 || status > 299) {
        fail(QStringLiteral("OpenAI did not accept the approved sign-in (status %1). Connect again for a new code.")
                 .arg(status));
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    ChatGPTCredential credential;
    credential.type = QStringLiteral("oauth");
    credential.access = text(answer, QLatin1StringView("access_token"));
    credential.refresh = text(answer, QLatin1StringView("refresh_token"));
    const QString idToken = text(answer, QLatin1StringView("id_token"));
    // All three tokens are required: the access token for requests, the refresh token for later
    // renewals, and the ID token because the account is read from it below.
    if (credential.access.isEmpty() || credential.refresh.isEmpty() || idToken.isEmpty()) {
        fail(unreadable());
        return;
    }
    credential.accountId = chatGPTAccountOf(idToken);
    if (credential.accountId.isEmpty()) {
        fail(QStringLiteral("OpenAI’s sign-in named no ChatGPT account. Sign in with a ChatGPT account, or use an "
                            "OpenAI API key instead."));
        return;
    }
    credential.expires = chatGPTExpiryOf(answer, QDateTime::currentMSecsSinceEpoch());
    // Set before the signal, so a fail() reached from a slot does nothing and the success stands.
    m_done = true;
    Q_EMIT signedIn(credential);
}

void ChatGPTSignIn::fail(const QString &sentence)
{
    if (m_done)
        return;
    // Marked done before the abort: should the abort itself deliver an answer, post()'s check
    // drops it. When a handler calls fail(), post() has already cleared m_request and there is
    // nothing to abort.
    m_done = true;
    m_nextPoll.stop();
    if (m_request)
        m_request->abort();
    Q_EMIT failed(sentence);
}

} // namespace nemba::agent
