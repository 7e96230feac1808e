/*
 * Answers registrations and pushes over HTTPS and records both for a test to inspect. A
 * registration that gets the default answer stores its public key under a new grant. A push finds
 * the key by its grant and has its signature checked over signedItems() before a scripted answer
 * is used.
 */
#include "FakePushRelay.h"

#include "foundation/system/Crypto.h"

#include <QJsonDocument>

namespace nemba::test {

namespace {

// The length prefix keeps neighbouring items from running together: "ab" becomes "2:ab" and no
// bytes become "0:".
QByteArray item(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

QByteArray numberItem(const QJsonObject &body, const QString &key)
{
    // An absent number becomes "0:", which differs from a number that is zero, "1:0".
    return body.contains(key) ? item(QByteArray::number(qint64(body.value(key).toDouble()))) : item({});
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    return object.contains(key) ? std::optional(object.value(key).toString()) : std::nullopt;
}

} // namespace

FakePushRelay::FakePushRelay()
{
    m_server.setHandler([this](const FakeHttpRequest &request) {
        // A relay may live under a path of its own.
        if (request.method == "POST" && request.path().endsWith("/v1/register"))
            return answerRegister(request);
        if (request.method == "POST" && request.path().endsWith("/v1/push"))
            return answerPush(request);
        return FakeHttpResponse::bytes(404, "no route", "text/plain");
    });
}

QString FakePushRelay::origin() const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(m_server.port());
}

QByteArray FakePushRelay::signedItems(const QJsonObject &body)
{
    // The signer must use the same six items in the same order. The payload enters as its base64
    // text, not as the decoded bytes.
    return item(body.value(QStringLiteral("grant")).toString().toUtf8())
        + item(body.value(QStringLiteral("payload")).toString().toUtf8())
        + numberItem(body, QStringLiteral("timestamp"))
        + item(body.value(QStringLiteral("pushType")).toString().toUtf8())
        + numberItem(body, QStringLiteral("priority")) + numberItem(body, QStringLiteral("expiration"));
}

FakePushRelay::Answer FakePushRelay::next(QList<Answer> &answers)
{
    // Scripted statuses 500 then 200 give 500 once and 200 from then on. An empty list gives the
    // default status 200 without a body.
    if (answers.isEmpty())
        return {};
    return answers.size() > 1 ? answers.takeFirst() : answers.constFirst();
}

FakeHttpResponse FakePushRelay::answerRegister(const FakeHttpRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    Registration registration;
    registration.deviceToken = QByteArray::fromHex(body.value(QStringLiteral("deviceToken")).toString().toLatin1());
    registration.publicKey = QByteArray::fromBase64(body.value(QStringLiteral("publicKey")).toString().toLatin1());
    registration.environment = optionalText(body, QStringLiteral("environment"));
    registration.topic = optionalText(body, QStringLiteral("topic"));
    const Answer answer = next(m_registerAnswers);
    // A scripted body stores no key, so pushes with a grant named in it fail the signature check
    // unless that grant was also handed out here.
    if (answer.status == 200 && !answer.body) {
        // The number counts refused registrations too: one refusal and then a success gives
        // "grant-2".
        registration.grant = QStringLiteral("grant-%1").arg(m_registrations.size() + 1);
        m_keysByGrant.insert(registration.grant, registration.publicKey);
    }
    m_registrations.append(registration);
    if (answer.body)
        return FakeHttpResponse::bytes(answer.status, *answer.body);
    if (answer.status != 200)
        return FakeHttpResponse::empty(answer.status);
    return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("grant"), registration.grant},
                                                   {QStringLiteral("issuedAt"), double(issuedAt)},
                                                   {QStringLiteral("expiresAt"), double(expiresAt)}});
}

FakeHttpResponse FakePushRelay::answerPush(const FakeHttpRequest &request)
{
    Push push;
    push.body = QJsonDocument::fromJson(request.body).object();
    push.payload = QByteArray::fromBase64(push.body.value(QStringLiteral("payload")).toString().toLatin1());
    const QByteArray signature
        = QByteArray::fromBase64(push.body.value(QStringLiteral("signature")).toString().toLatin1());
    const QByteArray key = m_keysByGrant.value(push.grant());
    // An unknown grant yields an empty key, which the length test stops before verification.
    push.signatureValid = key.size() == crypto::ed25519KeyLength
        && crypto::ed25519Verify(key, signedItems(push.body), signature);
    m_pushes.append(push);
    // The push is already recorded, but returning here uses up no scripted answer.
    if (!push.signatureValid)
        return FakeHttpResponse::json(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("bad_signature")}});
    const Answer answer = next(m_pushAnswers);
    if (answer.body)
        return FakeHttpResponse::bytes(answer.status, *answer.body);
    if (answer.status == 200)
        return FakeHttpResponse::json(200, QJsonObject{{QStringLiteral("apnsId"), QStringLiteral("apns-%1").arg(m_pushes.size())}});
    return FakeHttpResponse::empty(answer.status);
}

} // namespace nemba::test
