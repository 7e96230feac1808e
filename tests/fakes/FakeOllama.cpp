/*
 * Answers model list and chat requests from state a test sets beforehand. The server's handler
 * passes a request to respond(), which routes by method and path and gives chat bodies to chat().
 * There the cases are tried in order: scripted failure, unknown model, load without messages,
 * streamed script, and last a text built from the format or a fixed greeting. Send callbacks of
 * held loads stay in m_heldLoads until releaseLoads() runs them.
 */
#include "FakeOllama.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nemba::test {

namespace {

constexpr qsizetype fakeOllamaPieceLength = 3;

QByteArray fakeOllamaLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The "thinking" member appears just for non-empty thinking, and the reason and counters just when
// done is set. The counters are fixed, whatever the length of the text.
QJsonObject fakeOllamaChunk(const QJsonValue &model, const QString &content, bool done, const QString &thinking = {})
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    if (!thinking.isEmpty())
        message.insert("thinking", thinking);
    QJsonObject chunk{{"model", model}, {"created_at", "2026-01-01T00:00:00Z"}, {"message", message}, {"done", done}};
    if (done) {
        chunk.insert("done_reason", "stop");
        chunk.insert("total_duration", 1200000);
        chunk.insert("prompt_eval_count", 26);
        chunk.insert("eval_count", 11);
    }
    return chunk;
}

// What a model constrained to `format` would write when nothing is scripted.
QJsonObject fakeOllamaFromFormat(const QJsonObject &format)
{
    QJsonObject content;
    const QJsonObject properties = format.value("properties").toObject();
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        // A property without an enum gives an empty array here and becomes empty text, whatever
        // type it declares: {"a": {"enum": ["x", "y"]}, "b": {"type": "integer"}} yields {"a":
        // "x", "b": ""}.
        const QJsonArray allowed = it.value().toObject().value("enum").toArray();
        content.insert(it.key(), allowed.isEmpty() ? QJsonValue(QString()) : allowed.at(0));
    }
    return content;
}

} // namespace

FakeOllama::FakeOllama()
{
    // The handler captures this, so the object must stay at its address while the server can still
    // call it.
    m_server.setHandler([this](const FakeHttpRequest &request) { return respond(request); });
}

void FakeOllama::answer(QString promptPart, QJsonObject content)
{
    m_answers.append({std::move(promptPart), std::move(content)});
}

void FakeOllama::answerSlowly(QString model, Clock &clock, Duration delay)
{
    // Keeps the address of the clock, not a copy, so the clock must outlive the slow chats. A
    // second call for the same model replaces the first.
    m_slowModels.insert(std::move(model), {&clock, delay});
}

void FakeOllama::releaseLoads()
{
    // With the flag cleared first, loads arriving from now on are not held. The exchange empties
    // the list before sending, so a callback that leads to another load cannot change the list
    // being walked.
    m_holdLoads = false;
    for (const std::function<void()> &send : std::exchange(m_heldLoads, {}))
        send();
}

QList<QJsonObject> FakeOllama::chats() const
{
    QList<QJsonObject> bodies;
    for (const FakeHttpRequest &request : m_server.requests()) {
        if (request.method == "POST" && request.path() == "/api/chat")
            bodies.append(QJsonDocument::fromJson(request.body).object());
    }
    return bodies;
}

FakeHttpResponse FakeOllama::respond(const FakeHttpRequest &request)
{
    if (request.method == "GET" && request.path() == "/api/tags") {
        QJsonArray models;
        for (const Model &model : std::as_const(m_models)) {
            models.append(QJsonObject{{"name", model.name},
                                      {"model", model.name},
                                      {"size", model.size},
                                      {"details", QJsonObject{{"family", model.family},
                                                              {"families", QJsonArray{model.family}}}}});
        }
        return FakeHttpResponse::json(200, QJsonObject{{"models", models}});
    }
    if (request.method == "POST" && request.path() == "/api/chat")
        return chat(QJsonDocument::fromJson(request.body).object());
    if (m_fallback)
        return m_fallback(request);
    return FakeHttpResponse::json(404, QJsonObject{{"error", "not found"}});
}

FakeHttpResponse FakeOllama::chat(const QJsonObject &body)
{
    // Checked before the model and the messages, so a scripted failure also hits loads and chats
    // to unknown models.
    if (m_chatFailure != 0)
        return FakeHttpResponse::json(m_chatFailure, QJsonObject{{"error", "the model failed"}});
    const QJsonValue model = body.value("model");
    bool known = false;
    for (const Model &installed : std::as_const(m_models))
        known = known || installed.name == model.toString();
    if (!known)
        return FakeHttpResponse::json(404, QJsonObject{{"error", "model '" + model.toString() + "' not found"}});

    FakeHttpResponse response;
    response.headers = {{"Content-Type", "application/x-ndjson"}};
    response.framing = FakeHttpResponse::Framing::chunked;
    const QJsonArray messages = body.value("messages").toArray();
    if (messages.isEmpty()) {
        // A load is answered by one finished line whose reason is overwritten with "load", and the
        // framing changes from chunked to a content length.
        QJsonObject loaded = fakeOllamaChunk(model, QString(), true);
        loaded.insert("done_reason", "load");
        FakeHttpChunk chunk{fakeOllamaLine(loaded)};
        if (m_holdLoads)
            chunk.hold = [this](std::function<void()> send) { m_heldLoads.append(std::move(send)); };
        response.chunks = {chunk};
        response.framing = FakeHttpResponse::Framing::contentLength;
        return response;
    }

    // A missing "stream" counts as true, so a request has to say false to avoid the script. The
    // script is not owned and is read anew for a chat, so it must live as long as it is set.
    if (m_script && !body.value("format").isObject() && body.value("stream").toBool(true)) {
        std::function<QByteArray(const QString &)> thinkingEvent;
        // Without "think" the function stays empty, which makes chunks() skip the thinking pieces.
        if (body.value("think") == true) {
            thinkingEvent = [model](const QString &piece) {
                return fakeOllamaLine(fakeOllamaChunk(model, QString(), false, piece));
            };
        }
        const auto textEvent = [model](const QString &piece) {
            return fakeOllamaLine(fakeOllamaChunk(model, piece, false));
        };
        response.chunks = m_script->chunks({}, thinkingEvent, textEvent, {fakeOllamaLine(fakeOllamaChunk(model, QString(), true))});
        response.closeMidBody = m_script->breaksOff();
        return response;
    }

    const QString prompt = messages.last().toObject().value("content").toString();
    QString text = QStringLiteral("Hello.");
    if (body.value("format").isObject()) {
        std::optional<QJsonObject> content;
        // Scripts are tried in the order they were added and the first match is kept, so a narrow
        // prompt part must be added before a broader one that also matches.
        for (const auto &[part, scripted] : std::as_const(m_answers)) {
            if (!content && prompt.contains(part))
                content = scripted;
        }
        const QJsonObject format = body.value("format").toObject();
        QJsonObject answered = content ? *content : fakeOllamaFromFormat(format);
        for (auto it = answered.begin(); it != answered.end(); ++it) {
            // With the allowed values ["low", "high"] a scripted "@last" becomes "high"; for a
            // property without an enum it goes out unchanged.
            const QJsonArray allowed = format.value("properties").toObject().value(it.key()).toObject().value("enum").toArray();
            if (it.value() == QJsonValue(QStringLiteral("@last")) && !allowed.isEmpty())
                it.value() = allowed.last();
        }
        text = QString::fromUtf8(QJsonDocument(answered).toJson(QJsonDocument::Compact));
    }
    const bool streams = body.value("stream").toBool(true);
    if (!streams)
        return FakeHttpResponse::json(200, fakeOllamaChunk(model, text, true));
    // "Hello." goes out as "Hel" and "lo.", followed by a finished line with empty content.
    for (qsizetype at = 0; at < text.size(); at += fakeOllamaPieceLength)
        response.chunks.append({fakeOllamaLine(fakeOllamaChunk(model, text.mid(at, fakeOllamaPieceLength), false))});
    response.chunks.append({fakeOllamaLine(fakeOllamaChunk(model, QString(), true))});
    if (const auto slow = m_slowModels.constFind(model.toString()); slow != m_slowModels.constEnd()) {
        // The finished line above guarantees a first chunk even when the text is empty. The delay
        // counts from the moment the hold is invoked, since now() is read inside the callback.
        response.chunks.first().hold = [clock = slow->first, delay = slow->second](std::function<void()> send) {
            clock->schedule(clock->now() + delay, std::move(send));
        };
    }
    return response;
}

} // namespace nemba::test
