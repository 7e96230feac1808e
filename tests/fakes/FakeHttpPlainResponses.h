#pragma once

#include "FakeHttpServer.h"
#include "FakeModelScript.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace nemba::test {

// A plain Responses server as hosted model APIs and agent gateways are:
// POST "/v1/responses" answered with server-sent events and GET "/v1/models",
// 404 for every other path (405 for another method on those two). It is strict
// the way they are: a request without the key is refused with 401 echoing the
// key it got, and a request member it does not know, a model it does not list
// or a previous response it never gave with 400 and its own message. Its
// events carry no "sequence_number" and its responses no "metadata".
//
// It answers through the server's handler, so routes queued on the server
// still come first.
class FakeHttpPlainResponses
{
public:
    FakeHttpPlainResponses(FakeHttpServer &server, QString apiKey);

    // What a turn answers to the text of its last user message.
    std::function<QString(const QString &input)> replyFor = [](const QString &) {
        return QStringLiteral("Hello from the plain server.");
    };
    // Replies are streamed this many characters per event, `pause` apart.
    qsizetype pieceSize = 6;
    std::chrono::milliseconds pause{0};
    // Turns end with "response.incomplete" instead of "response.completed".
    bool cutShort = false;
    QStringList models{QStringLiteral("plain-1"), QStringLiteral("plain-2"), QStringLiteral("plain-3")};
    // Response ids are this followed by a count.
    QString idPrefix = QStringLiteral("resp_");
    // How a previous response it never gave is refused: 400 naming the id, or
    // as some servers do, 404 "Previous response not found." without it.
    bool lostChainNamesTheID = true;
    // When set, replies come from the script instead (with its pace, waits and
    // breaks), and a request asking for a reasoning summary gets the script's
    // thinking as summary deltas first.
    const FakeModelScript *script = nullptr;

    // The key requests must carry from now on.
    void setApiKey(QString apiKey) { m_apiKey = std::move(apiKey); }

    // A response given before (by an earlier run of the server) that may be continued.
    void remember(const QString &responseID) { m_chains.insert(responseID, QString()); }

    // Streams begun, and those whose last event was about to go out: a stream
    // begun and never finished was cut by the client.
    [[nodiscard]] int streamsBegun() const { return m_begun; }
    [[nodiscard]] int streamsFinished() const { return m_finished; }
    // The previous_response_id each response was asked to continue (empty for none), by response id.
    [[nodiscard]] const QHash<QString, QString> &chains() const { return m_chains; }

private:
    [[nodiscard]] FakeHttpResponse answer(const FakeHttpRequest &request);
    [[nodiscard]] FakeHttpResponse stream(const QJsonObject &body);
    [[nodiscard]] FakeHttpResponse scripted(const QJsonObject &body, const QJsonObject &started);

    QString m_apiKey;
    int m_begun = 0;
    int m_finished = 0;
    QHash<QString, QString> m_chains;
};

} // namespace nemba::test
