#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba::test {

// The push relay on loopback HTTPS: "/v1/register" hands out grants for a
// device token and a public key, "/v1/push" checks the Ed25519 signature over
// the signed items with the key registered for the grant and records the
// payload. Answers are scripted per path (the last one repeats); by default a
// registration gets grant "grant-<n>" expiring at `expiresAt` and a push 200.
class FakePushRelay
{
public:
    struct Registration
    {
        QByteArray deviceToken;
        QByteArray publicKey;
        std::optional<QString> environment;
        std::optional<QString> topic;
        QString grant; // empty when the answer was not a grant
    };
    struct Push
    {
        QJsonObject body;
        QByteArray payload;
        bool signatureValid = false;
        // As the signer saw them; the JSON around them is not signed.
        [[nodiscard]] QString grant() const { return body.value(QStringLiteral("grant")).toString(); }
        [[nodiscard]] qint64 expiration() const { return qint64(body.value(QStringLiteral("expiration")).toDouble()); }
    };
    struct Answer
    {
        int status = 200;
        std::optional<QByteArray> body; // the default body when none
    };

    FakePushRelay();

    [[nodiscard]] QUrl baseURL() const { return m_server.url(); }
    [[nodiscard]] QString origin() const;
    [[nodiscard]] FakeHttpServer &server() { return m_server; }

    void scriptRegister(QList<Answer> answers) { m_registerAnswers = std::move(answers); }
    void scriptPush(QList<Answer> answers) { m_pushAnswers = std::move(answers); }

    [[nodiscard]] const QList<Registration> &registrations() const { return m_registrations; }
    [[nodiscard]] const QList<Push> &pushes() const { return m_pushes; }

    qint64 expiresAt = 1'800'000'000;
    qint64 issuedAt = 1'700'000'000;

    // The relay's own reading of the signed items, kept apart from the client's.
    [[nodiscard]] static QByteArray signedItems(const QJsonObject &body);

private:
    FakeHttpResponse answerRegister(const FakeHttpRequest &request);
    FakeHttpResponse answerPush(const FakeHttpRequest &request);
    static Answer next(QList<Answer> &answers);

    FakeHttpServer m_server{FakeHttpServer::Scheme::https};
    QList<Answer> m_registerAnswers;
    QList<Answer> m_pushAnswers;
    QList<Registration> m_registrations;
    QList<Push> m_pushes;
    QHash<QString, QByteArray> m_keysByGrant;
};

} // namespace nemba::test
