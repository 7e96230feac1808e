/*
 * Serves scripted replies in the form of Anthropic's streamed Messages API. Each request passes a
 * chain of checks in answer(), and the first that fails decides the error. An accepted request
 * becomes an opening, event builders for thinking and text, and a closing, which the script joins
 * into the chunks of the response. Block indexes depend on whether the request enabled thinking,
 * so the opening, the deltas and the closing have to agree on them.
 */
#include "FakeAnthropic.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nemba::test {

namespace {

FakeHttpResponse anthropicError(int status, const char *type, const QString &message)
{
    return FakeHttpResponse::json(
        status, QJsonObject{{"type", "error"}, {"error", QJsonObject{{"type", type}, {"message", message}}}});
}

// The event name is taken from the data's own type, so the two can't differ. Compact JSON has no
// line breaks, which matters because a line break ends a data field.
QByteArray anthropicEvent(const QJsonObject &data)
{
    return "event: " + data.value("type").toString().toUtf8() + "\ndata: "
        + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray blockDelta(int index, const QJsonObject &delta)
{
    return anthropicEvent({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}});
}

} // namespace

FakeAnthropic::FakeAnthropic(QString apiKey)
    : m_apiKey(std::move(apiKey))
{
    // The handler holds `this`, so the object must stay at its address while the server answers.
    m_server.setHandler([this](const FakeHttpRequest &request) { return answer(request); });
}

QList<QJsonObject> FakeAnthropic::requests() const
{
    QList<QJsonObject> bodies;
    for (const FakeHttpRequest &request : m_server.requests()) {
        // Refused message requests are included too; a body that isn't a JSON object shows up as
        // an empty one.
        if (request.path() == "/v1/messages")
            bodies.append(QJsonDocument::fromJson(request.body).object());
    }
    return bodies;
}

FakeHttpResponse FakeAnthropic::answer(const FakeHttpRequest &request)
{
    if (request.path() != "/v1/messages")
        return anthropicError(404, "not_found_error", QStringLiteral("Not found"));
    if (request.method != "POST")
        return anthropicError(405, "invalid_request_error", QStringLiteral("Method not allowed"));
    if (request.header("x-api-key").value_or(QByteArray()) != m_apiKey.toUtf8())
        return anthropicError(401, "authentication_error", QStringLiteral("invalid x-api-key"));
    if (!request.header("anthropic-version"))
        return anthropicError(400, "invalid_request_error", QStringLiteral("anthropic-version: header is required"));
    // A malformed body becomes an empty object here and is refused by the next check, as it has no
    // max_tokens.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString model = body.value("model").toString();
    if (!body.value("max_tokens").isDouble() || !body.value("messages").isArray() || body.value("messages").toArray().isEmpty())
        return anthropicError(400, "invalid_request_error", QStringLiteral("max_tokens and messages are required"));
    if (!models.contains(model))
        return anthropicError(404, "not_found_error", QStringLiteral("model: ") + model);
    // Compared as a JSON value, so the string "true" doesn't pass.
    if (body.value("stream") != true)
        return anthropicError(400, "invalid_request_error", QStringLiteral("only streamed requests are served here"));

    const QJsonObject thinking = body.value("thinking").toObject();
    const bool thinks = thinking.value("type") == QLatin1String("enabled");
    const QJsonObject message{{"id", "msg_fake1"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                              {"content", QJsonArray()}, {"stop_reason", QJsonValue::Null},
                              {"usage", QJsonObject{{"input_tokens", 12}, {"output_tokens", 1}}}};
    QList<QByteArray> opening{anthropicEvent({{"type", "message_start"}, {"message", message}}),
                              anthropicEvent({{"type", "ping"}})};
    // Thinking takes block 0 and moves the text to block 1; without it the text is block 0.
    const int textIndex = thinks ? 1 : 0;
    if (thinks) {
        opening.append(anthropicEvent({{"type", "content_block_start"}, {"index", 0},
                                       {"content_block", QJsonObject{{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}}));
    }
    std::function<QByteArray(const QString &)> thinkingEvent;
    if (thinks) {
        thinkingEvent = [](const QString &piece) {
            return blockDelta(0, {{"type", "thinking_delta"}, {"thinking", piece}});
        };
    }
    bool textStarted = false;
    // Holds a reference to the local flag, so it may be called only until answer() returns.
    const auto textEvent = [textIndex, thinks, &textStarted](const QString &piece) {
        QByteArray events;
        // The first piece also carries the change of blocks: it signs and closes the thinking
        // block, then opens the text block. Later pieces are plain deltas.
        if (!textStarted) {
            textStarted = true;
            if (thinks) {
                events += blockDelta(0, {{"type", "signature_delta"}, {"signature", "c2lnbmVk"}});
                events += anthropicEvent({{"type", "content_block_stop"}, {"index", 0}});
            }
            events += anthropicEvent({{"type", "content_block_start"}, {"index", textIndex},
                                      {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
        }
        return events + blockDelta(textIndex, {{"type", "text_delta"}, {"text", piece}});
    };
    // One token per piece of the reply, so the usage follows from the script and isn't a fixed
    // number.
    const int outputTokens = int(script->pieces(script->reply).size());
    const QList<QByteArray> closing{
        anthropicEvent({{"type", "content_block_stop"}, {"index", textIndex}}),
        anthropicEvent({{"type", "message_delta"},
                        {"delta", QJsonObject{{"stop_reason", "end_turn"}, {"stop_sequence", QJsonValue::Null}}},
                        {"usage", QJsonObject{{"output_tokens", outputTokens}}}}),
        anthropicEvent({{"type", "message_stop"}})};
    FakeHttpResponse response = FakeHttpResponse::eventStream(script->chunks(opening, thinkingEvent, textEvent, closing));
    // Lets a script end the connection before the body is complete, to show the client a broken
    // stream.
    response.closeMidBody = script->breaksOff();
    return response;
}

} // namespace nemba::test
