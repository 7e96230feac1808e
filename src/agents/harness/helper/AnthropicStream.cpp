/*
 * Sends a request to the Messages API and turns the streamed answer into text, reasoning,
 * completion and failure signals. prepare() builds the call, then read() and answerEnded() take
 * frames from m_reader and pass their data to handle(). Its byte version picks the few values of a
 * delta directly and gives other events to the version that takes a parsed object. m_completion is
 * filled across several events and handed over at "message_stop".
 */
#include "AnthropicStream.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace nemba::agent {

namespace {

// The image types the Messages API takes.
bool isAcceptedImage(const QString &mimeType)
{
    return mimeType == QLatin1String("image/jpeg") || mimeType == QLatin1String("image/png")
           || mimeType == QLatin1String("image/gif") || mimeType == QLatin1String("image/webp");
}

// Pictures go before the text, and those of a type the API does not take are left out. The result
// can be empty, which prepare() has to handle.
QJsonArray content(const ModelMessage &message)
{
    QJsonArray parts;
    for (const ModelImage &image : message.images) {
        if (!isAcceptedImage(image.mimeType))
            continue;
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                 {QStringLiteral("source"),
                                  QJsonObject{{QStringLiteral("type"), QStringLiteral("base64")},
                                              {QStringLiteral("media_type"), image.mimeType},
                                              {QStringLiteral("data"), QString::fromLatin1(image.bytes.toBase64())}}}});
    }
    // The API refuses text blocks that are blank, so a picture sent without words goes alone.
    if (!message.text.trimmed().isEmpty())
        parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), message.text}});
    return parts;
}

} // namespace

AnthropicStream::AnthropicStream(QUrl server, QString key, ModelRequest request,
                                 QObject *parent)
    : ModelStream(QStringLiteral("Anthropic"), parent)
    , m_server(std::move(server))
    , m_key(std::move(key))
    , m_request(std::move(request))
{
}

// The match is exact: any word other than these three, "High" included, leaves thinking off just
// as a missing effort does.
std::optional<int> AnthropicStream::thinkingBudget(const std::optional<QString> &effort)
{
    if (!effort)
        return std::nullopt;
    if (*effort == QLatin1String("low"))
        return 2048;
    if (*effort == QLatin1String("medium"))
        return 8192;
    if (*effort == QLatin1String("high"))
        return 24576;
    return std::nullopt;
}

void AnthropicStream::prepare(ProviderCall &call)
{
    QUrl url = m_server;
    // Appended to the server's own path, so a base address with the path /proxy leads to
    // /proxy/v1/messages.
    url.setPath(url.path() + QStringLiteral("/v1/messages"));
    call.url = url;
    call.header("x-api-key", m_key.toUtf8());
    call.header("anthropic-version", "2023-06-01");
    call.header("accept", "text/event-stream");

    QJsonArray messages;
    for (const ModelMessage &message : std::as_const(m_request.messages)) {
        const QJsonArray parts = content(message);
        // The API does not take a message without content. One can arise from a lone picture of an
        // unaccepted type, such as image/bmp.
        if (parts.isEmpty())
            continue;
        messages.append(QJsonObject{
            {QStringLiteral("role"), message.role == ModelMessage::Role::user ? QStringLiteral("user") : QStringLiteral("assistant")},
            {QStringLiteral("content"), parts}});
    }
    const std::optional<int> budget = thinkingBudget(m_request.reasoningEffort);
    // max_tokens covers thinking and answer together and must exceed the budget, so 16384 is added
    // on top for the answer. "high" gives 24576 + 16384 = 40960; without thinking it is 16384.
    QJsonObject object{{QStringLiteral("model"), m_request.model},
                       {QStringLiteral("max_tokens"), budget ? *budget + 16384 : 16384},
                       {QStringLiteral("stream"), true},
                       {QStringLiteral("messages"), messages}};
    // The API takes instructions in this top-level field rather than as a message with a role of
    // its own.
    if (!m_request.instructions.isEmpty())
        object.insert(QStringLiteral("system"), m_request.instructions);
    if (budget) {
        object.insert(QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("enabled")},
                                                              {QStringLiteral("budget_tokens"), *budget}});
    }
    call.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Network pieces need not match event borders: one call may bring several frames or none, and the
// reader carries the rest over to the next call.
void AnthropicStream::read(QByteArrayView bytes)
{
    try {
        for (const SSEFrames::Frame &frame : m_reader.feed(bytes)) {
            handle(frame.data.toUtf8());
            // Once the reply has completed or failed, the remaining frames of this piece are
            // dropped, so nothing is handled after the end.
            if (isDone())
                return;
        }
    } catch (const SSEStreamOverflowError &) {
        // An overflow becomes a failed reply with a sentence for the user instead of an exception
        // passed to the caller.
        fail(QStringLiteral("Anthropic sent a reply Nemba could not read."));
    }
}

// Drains what the reader still holds when the connection closes, under the same rules as read(),
// so a last event left in it still counts.
void AnthropicStream::answerEnded()
{
    try {
        for (const SSEFrames::Frame &frame : m_reader.finish()) {
            handle(frame.data.toUtf8());
            if (isDone())
                return;
        }
    } catch (const SSEStreamOverflowError &) {
        fail(QStringLiteral("Anthropic sent a reply Nemba could not read."));
    }
}

void AnthropicStream::handle(QByteArrayView data)
{
    // The order fixes the indexes used below: 0 is the event's type, 1 the delta's type, 2 its
    // text and 3 its thinking. Moving an entry means changing those numbers too.
    static constexpr JsonLine::Wanted wanted[] = {
        {{}, "type"}, {"delta", "type"}, {"delta", "text"}, {"delta", "thinking"}};
    std::array<JsonLine::Value, std::size(wanted)> values;
    const auto isString = [&values](std::size_t i, QByteArrayView text) {
        return values[i].kind == JsonLine::Kind::string && values[i].text == text;
    };
    // Deltas make up most of a stream, so they avoid building a document. Any other event, or data
    // the line reader declines, takes the full parse.
    if (!m_line.read(data, wanted, values) || !isString(0, "content_block_delta")) {
        // fromRawData() does not copy, which works because the parse finishes while data is still
        // valid. Malformed JSON gives an empty object, which matches no event type and is ignored.
        handle(QJsonDocument::fromJson(QByteArray::fromRawData(data.data(), data.size())).object());
        return;
    }
    // Other kinds of delta, such as signature_delta, match neither test and are dropped.
    if (isString(1, "text_delta") && values[2].kind == JsonLine::Kind::string)
        Q_EMIT text(values[2].text);
    else if (isString(1, "thinking_delta") && values[3].kind == JsonLine::Kind::string)
        Q_EMIT reasoning(values[3].text);
}

void AnthropicStream::handle(const QJsonObject &event)
{
    const QString type = event.value(QLatin1String("type")).toString();
    // Deltas reach this branch when the line reader declined them, so both paths must emit the
    // same signals.
    if (type == QLatin1String("content_block_delta")) {
        const QJsonObject delta = event.value(QLatin1String("delta")).toObject();
        const QString kind = delta.value(QLatin1String("type")).toString();
        if (kind == QLatin1String("text_delta"))
            Q_EMIT text(delta.value(QLatin1String("text")).toString().toUtf8());
        else if (kind == QLatin1String("thinking_delta"))
            Q_EMIT reasoning(delta.value(QLatin1String("thinking")).toString().toUtf8());
    } else if (type == QLatin1String("content_block_start")) {
        // A block may open with text already in it; without this the reply would lose its first
        // words.
        const QJsonObject block = event.value(QLatin1String("content_block")).toObject();
        if (block.value(QLatin1String("type")).toString() == QLatin1String("text")
            && !block.value(QLatin1String("text")).toString().isEmpty())
            Q_EMIT text(block.value(QLatin1String("text")).toString().toUtf8());
    } else if (type == QLatin1String("message_start")) {
        const QJsonObject message = event.value(QLatin1String("message")).toObject();
        m_completion.responseModel = message.value(QLatin1String("model")).toString();
        const QJsonObject usage = message.value(QLatin1String("usage")).toObject();
        // The API counts cached tokens apart from input_tokens, so they are added back. With 100
        // input, 900 read from the cache and 50 written to it, input is 1050 and cachedInput 900.
        m_completion.usage.cachedInput = usage.value(QLatin1String("cache_read_input_tokens")).toInteger();
        m_completion.usage.input = usage.value(QLatin1String("input_tokens")).toInteger() + m_completion.usage.cachedInput
                                   + usage.value(QLatin1String("cache_creation_input_tokens")).toInteger();
    } else if (type == QLatin1String("message_delta")) {
        // A null or missing stop_reason reads as an empty string and must not wipe one that came
        // earlier.
        const QString stop = event.value(QLatin1String("delta")).toObject().value(QLatin1String("stop_reason")).toString();
        if (!stop.isEmpty())
            m_completion.stopReason = stop;
        // The API reports output_tokens as a running total, so each value replaces the one before.
        // An event without a number leaves the last count in place.
        const QJsonValue output = event.value(QLatin1String("usage")).toObject().value(QLatin1String("output_tokens"));
        if (output.isDouble())
            m_completion.usage.output = output.toInteger();
    } else if (type == QLatin1String("message_stop")) {
        // Summed only now, as input comes with "message_start" and output with "message_delta":
        // 1050 in and 200 out give 1250.
        m_completion.usage.total = m_completion.usage.input + m_completion.usage.output;
        complete(m_completion);
    } else if (type == QLatin1String("error")) {
        // An error event arrives inside an answer that had already begun, so it is handled here
        // and not by the status check in refusal().
        const QJsonObject error = event.value(QLatin1String("error")).toObject();
        if (error.value(QLatin1String("type")).toString() == QLatin1String("overloaded_error"))
            fail(QStringLiteral("Anthropic is overloaded right now. Try again in a moment."));
        else
            fail(streamFailure(error.value(QLatin1String("message")).toString()));
    }
}

QString AnthropicStream::refusal(int status, const QByteArray &body) const
{
    const QString message = errorMessageOf(body);
    // A body that is not JSON gives an empty type, and the status alone then decides.
    const QString type = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject().value(
        QLatin1String("type")).toString();
    // Anthropic uses the non-standard status 529 for overload. The error type is checked as well,
    // so an overload reported under another status gets the same sentence.
    if (status == 529 || type == QLatin1String("overloaded_error"))
        return QStringLiteral("Anthropic is overloaded right now. Try again in a moment.");
    return hostedRefusal(title(), status, m_request.model, message);
}

} // namespace nemba::agent
