#pragma once

#include "FakeHttpServer.h"
#include "FakeModelScript.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace nemba::test {

// Anthropic's Messages API on loopback, as strict as the hosted one where a
// client can go wrong: POST "/v1/messages" needs the key in "x-api-key" (401
// authentication_error otherwise) and an "anthropic-version" (400), a model
// it lists (404 not_found_error), "max_tokens", "messages" and "stream":
// true. It streams the documented events only: message_start, a ping, a
// thinking block when "thinking" is enabled, a text block, message_delta
// with the stop reason and usage, message_stop.
class FakeAnthropic
{
public:
    explicit FakeAnthropic(QString apiKey);

    [[nodiscard]] FakeHttpServer &server() { return m_server; }
    [[nodiscard]] QUrl url() const { return m_server.url(); }

    // How it replies; a test may point it at a script of its own.
    FakeModelScript ownScript;
    const FakeModelScript *script = &ownScript;
    QStringList models{QStringLiteral("claude-sonnet-5"), QStringLiteral("claude-haiku-4-5")};

    // The bodies of the message requests, in arrival order.
    [[nodiscard]] QList<QJsonObject> requests() const;

private:
    [[nodiscard]] FakeHttpResponse answer(const FakeHttpRequest &request);

    FakeHttpServer m_server;
    QString m_apiKey;
};

} // namespace nemba::test
