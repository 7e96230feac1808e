/*
 * Serves a model list and streamed replies in the form of the Responses API, on a server owned by
 * the caller. answer() refuses what it doesn't accept and passes the rest to stream(), which gives
 * the response an id and remembers it, so that a later request can continue from it. Without a
 * script the reply is cut into paced pieces here; with one, scripted() builds the events and the
 * script arranges them. The counters and known ids last as long as the object, so requests to one
 * instance affect later ones.
 */
#include "FakeHttpPlainResponses.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace nemba::test {

namespace {

// The members of a create request this server knows; anything else is refused.
const QSet<QString> knownMembers{
    QStringLiteral("model"),       QStringLiteral("input"),        QStringLiteral("instructions"),
    QStringLiteral("reasoning"),   QStringLiteral("stream"),       QStringLiteral("store"),
    QStringLiteral("metadata"),    QStringLiteral("tools"),        QStringLiteral("tool_choice"),
    QStringLiteral("temperature"), QStringLiteral("max_output_tokens"), QStringLiteral("previous_response_id"),
};

// The code is JSON null unless a caller names one, so the member is present in each refusal.
FakeHttpResponse refusal(int status, const QString &message, const QJsonValue &code = QJsonValue::Null)
{
    return FakeHttpResponse::json(
        status, QJsonObject{{"error", QJsonObject{{"message", message}, {"type", "invalid_request_error"}, {"code", code}}}});
}

// Builds one server-sent event. The name repeats the body's type, and compact JSON keeps the data
// on a single line, as the format needs.
QByteArray event(const QJsonObject &body)
{
    return "event: " + body.value("type").toString().toUtf8() + "\ndata: "
        + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

// The text of the last user message of a request's input.
QString lastUserText(const QJsonValue &input)
{
    // The short form of a request: the whole input is the user's text.
    if (input.isString())
        return input.toString();
    QString text;
    // Each text found replaces the one before. Of two input_text parts in one item the second
    // remains; parts of other types are passed over.
    for (const QJsonValue &item : input.toArray()) {
        const QJsonValue content = item.toObject().value("content");
        if (content.isString()) {
            text = content.toString();
            continue;
        }
        for (const QJsonValue &part : content.toArray()) {
            if (part.toObject().value("type") == QLatin1String("input_text"))
                text = part.toObject().value("text").toString();
        }
    }
    return text;
}

// Why a part of a message's content is refused; empty when it reads. Files
// come by the id of an upload or inline (a picture as a data URL, another
// file as its name and data).
QString contentRefusal(const QJsonValue &input)
{
    // Input given as a plain string has no parts to check.
    if (!input.isArray())
        return {};
    for (const QJsonValue &item : input.toArray()) {
        const QJsonValue content = item.toObject().value("content");
        // Content that is a plain string converts to an empty array, so such an item passes
        // without a look at its parts.
        for (const QJsonValue &value : content.toArray()) {
            const QJsonObject part = value.toObject();
            const QString type = part.value("type").toString();
            if (type == QLatin1String("input_text") || type == QLatin1String("output_text"))
                continue;
            // Only inline pictures are accepted; an image_url that points to the web falls through
            // to the refusal.
            if (type == QLatin1String("input_image") && part.value("image_url").toString().startsWith(QLatin1String("data:image/")))
                continue;
            // Either a file_id is enough, or a filename and a data URL must come together. A
            // filename alone is refused.
            if (type == QLatin1String("input_file")
                && (part.value("file_id").isString()
                    || (part.value("filename").isString() && part.value("file_data").toString().startsWith(QLatin1String("data:")))))
                continue;
            // The first part that doesn't read ends the check, and its type is all the message
            // names.
            return QStringLiteral("Invalid content part of type \"%1\".").arg(type);
        }
    }
    return {};
}

} // namespace

FakeHttpPlainResponses::FakeHttpPlainResponses(FakeHttpServer &server, QString apiKey)
    : m_apiKey(std::move(apiKey))
{
    // The handler holds `this` but the server belongs to the caller, so this object must outlive
    // the server's last request.
    server.setHandler([this](const FakeHttpRequest &request) { return answer(request); });
}

// The order of the checks decides what a client sees when several things are wrong: path, key,
// method, body, members, content, model, previous response, stream. An unknown path gives 404 even
// without a key, and a wrong key gives 401 even for a wrong method.
FakeHttpResponse FakeHttpPlainResponses::answer(const FakeHttpRequest &request)
{
    const QByteArray path = request.path();
    const bool responses = path == "/v1/responses";
    if (!responses && path != "/v1/models")
        return refusal(404, QStringLiteral("Not found: ") + QString::fromUtf8(path));
    const QByteArray sent = request.header("Authorization").value_or(QByteArray());
    if (sent != "Bearer " + m_apiKey.toUtf8()) {
        // Repeats the key that was sent, without the 7 characters of "Bearer ": "Bearer abc" is
        // reported as "abc". A header in another form is repeated whole.
        return refusal(401, QStringLiteral("Incorrect API key provided: ")
                                + QString::fromUtf8(sent.startsWith("Bearer ") ? sent.mid(7) : sent), "invalid_api_key");
    }
    if (path == "/v1/models" && request.method == "GET") {
        QJsonArray data;
        for (const QString &model : std::as_const(models))
            data.append(QJsonObject{{"id", model}, {"object", "model"}, {"owned_by", "fake"}});
        return FakeHttpResponse::json(200, QJsonObject{{"object", "list"}, {"data", data}});
    }
    // Catches both a POST to the model list and anything but a POST to the responses path.
    if (!responses || request.method != "POST")
        return refusal(405, QStringLiteral("Method not allowed"));

    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject())
        return refusal(400, QStringLiteral("The body is not a JSON object."));
    const QJsonObject body = document.object();
    // Strict on purpose of the check: a misspelt or unsupported member becomes a 400 naming it,
    // where ignoring it would let a client's mistake pass unnoticed.
    for (auto member = body.constBegin(); member != body.constEnd(); ++member) {
        if (!knownMembers.contains(member.key()))
            return refusal(400, QStringLiteral("Unrecognized key: \"%1\"").arg(member.key()));
    }
    if (const QString refused = contentRefusal(body.value("input")); !refused.isEmpty())
        return refusal(400, refused);
    // A missing model reads as an empty string and goes through the same lookup as an unknown one.
    if (!models.contains(body.value("model").toString()))
        return refusal(400, QStringLiteral("The model \"%1\" does not exist.").arg(body.value("model").toString()),
                       "model_not_found");
    const QString previous = body.value("previous_response_id").toString();
    // Only ids this instance has given out can be continued. An empty or absent id starts a new
    // conversation.
    if (!previous.isEmpty() && !m_chains.contains(previous)) {
        // The same loss is reported in two ways, a 404 without the id or a 400 that names it, so a
        // client can be tested against both.
        if (!lostChainNamesTheID)
            return refusal(404, QStringLiteral("Previous response not found."));
        return refusal(400, QStringLiteral("Previous response with id \"%1\" not found.").arg(previous));
    }
    // Checked last, so a request that isn't streamed still gets the more specific refusals above.
    if (body.value("stream") != true)
        return refusal(400, QStringLiteral("Only streamed responses are served here."));
    return stream(body);
}

FakeHttpResponse FakeHttpPlainResponses::stream(const QJsonObject &body)
{
    // Counted before the id is built, so the first response ends in 1 and ids don't repeat while
    // idPrefix stays the same.
    ++m_begun;
    const QString id = idPrefix + QString::number(m_begun);
    // Stored when the stream begins, not when it ends, so a response the client broke off can
    // still be continued. The value is the id it continued from, empty for a first one.
    m_chains.insert(id, body.value("previous_response_id").toString());
    const QString model = body.value("model").toString();
    const QString reply = replyFor(lastUserText(body.value("input")));

    const QJsonObject started{{"id", id}, {"object", "response"}, {"status", "in_progress"}, {"model", model},
                              {"output", QJsonArray{}}};
    // From here the script decides the text and pacing. The reply computed above, `pause`,
    // `cutShort` and the finished count apply only to the unscripted path.
    if (script)
        return scripted(body, started);
    QList<FakeHttpChunk> chunks;
    chunks.append({event({{"type", "response.created"}, {"response", started}})});
    // With a pieceSize of 4, "Hello world" goes out as "Hell", "o wo" and "rld"; mid() shortens
    // the last piece. pieceSize must be above zero or the loop doesn't end. An empty reply sends
    // no deltas.
    for (qsizetype at = 0; at < reply.size(); at += pieceSize) {
        chunks.append({event({{"type", "response.output_text.delta"},
                              {"item_id", "msg_1"},
                              {"output_index", 0},
                              {"content_index", 0},
                              {"delta", reply.mid(at, pieceSize)}}),
                       pause});
    }
    // Copied from the opening object, so the last event carries the same id and model as the
    // first.
    QJsonObject ended = started;
    ended.insert("status", cutShort ? "incomplete" : "completed");
    // The full reply is repeated here even when cut short; only the status and the event type tell
    // the two endings apart.
    ended.insert("output", QJsonArray{QJsonObject{
                               {"id", "msg_1"},
                               {"type", "message"},
                               {"status", cutShort ? "incomplete" : "completed"},
                               {"role", "assistant"},
                               {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", reply}}}}}});
    const QString type = cutShort ? QStringLiteral("response.incomplete") : QStringLiteral("response.completed");
    // Held until every delta is out: a client that stopped reading never lets it go.
    chunks.append({event({{"type", type}, {"response", ended}}), pause, [this](std::function<void()> send) {
                       // Raised only when the last event is let go, so m_begun running ahead of
                       // m_finished shows streams that are still open or were abandoned.
                       ++m_finished;
                       send();
                   }});
    return FakeHttpResponse::eventStream(chunks);
}

FakeHttpResponse FakeHttpPlainResponses::scripted(const QJsonObject &body, const QJsonObject &started)
{
    // Needs both sides: the request must ask for a reasoning summary and the script must have
    // thinking to give. Otherwise no reasoning item is sent.
    const bool summarises = body.value("reasoning").toObject().contains("summary") && !script->thinking.isEmpty();
    QList<QByteArray> opening{event({{"type", "response.created"}, {"response", started}}),
                              event({{"type", "response.in_progress"}, {"response", started}})};
    // Stays empty when nothing is summarised.
    std::function<QByteArray(const QString &)> thinkingEvent;
    if (summarises) {
        opening.append(event({{"type", "response.output_item.added"}, {"output_index", 0},
                              {"item", QJsonObject{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", QJsonArray()}}}}));
        opening.append(event({{"type", "response.reasoning_summary_part.added"}, {"item_id", "rs_1"}, {"output_index", 0},
                              {"summary_index", 0}, {"part", QJsonObject{{"type", "summary_text"}, {"text", ""}}}}));
        thinkingEvent = [](const QString &piece) {
            return event({{"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"output_index", 0},
                          {"summary_index", 0}, {"delta", piece}});
        };
    }
    // The reasoning item takes output 0 and moves the message to 1; without it the message is
    // output 0. Deltas and closing use the same index.
    const int messageIndex = summarises ? 1 : 0;
    bool opened = false;
    // Refers to the local `opened`, so it may be called only until this function returns.
    const auto textEvent = [&opened, messageIndex, summarises, this](const QString &piece) {
        QByteArray events;
        // The first text piece also closes the reasoning item, then announces the message and its
        // text part, because a delta must follow the item it belongs to.
        if (!opened) {
            opened = true;
            if (summarises) {
                events += event({{"type", "response.reasoning_summary_text.done"}, {"item_id", "rs_1"},
                                 {"output_index", 0}, {"summary_index", 0}, {"text", script->thinking}});
                events += event({{"type", "response.output_item.done"}, {"output_index", 0},
                                 {"item", QJsonObject{{"id", "rs_1"}, {"type", "reasoning"}}}});
            }
            events += event({{"type", "response.output_item.added"}, {"output_index", messageIndex},
                             {"item", QJsonObject{{"id", "msg_1"}, {"type", "message"}, {"status", "in_progress"},
                                                  {"role", "assistant"}, {"content", QJsonArray()}}}});
            events += event({{"type", "response.content_part.added"}, {"item_id", "msg_1"}, {"output_index", messageIndex},
                             {"content_index", 0}, {"part", QJsonObject{{"type", "output_text"}, {"text", ""}}}});
        }
        return events + event({{"type", "response.output_text.delta"}, {"item_id", "msg_1"},
                               {"output_index", messageIndex}, {"content_index", 0}, {"delta", piece}});
    };
    // Its output stays the empty list from the opening; the full text comes in
    // response.output_text.done instead.
    QJsonObject ended = started;
    ended.insert("status", "completed");
    // Fixed numbers that add up: 20 in and 9 out make 29. The 4 reasoning tokens are part of the
    // 9, not added to them.
    ended.insert("usage", QJsonObject{{"input_tokens", 20},
                                      {"input_tokens_details", QJsonObject{{"cached_tokens", 0}}},
                                      {"output_tokens", 9},
                                      {"output_tokens_details", QJsonObject{{"reasoning_tokens", summarises ? 4 : 0}}},
                                      {"total_tokens", 29}});
    const QList<QByteArray> closing{
        event({{"type", "response.output_text.done"}, {"item_id", "msg_1"}, {"output_index", messageIndex},
               {"content_index", 0}, {"text", script->reply}}),
        event({{"type", "response.completed"}, {"response", ended}})};
    // Calls the event builders while the locals they refer to still exist; the response then holds
    // finished chunks.
    FakeHttpResponse response = FakeHttpResponse::eventStream(script->chunks(opening, thinkingEvent, textEvent, closing));
    // A script that breaks off has the connection closed before the body is complete, so the
    // client sees a lost stream and not a regular ending.
    response.closeMidBody = script->breaksOff();
    return response;
}

} // namespace nemba::test
