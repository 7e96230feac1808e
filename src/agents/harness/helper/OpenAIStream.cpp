/*
 * Streams one reply from a server's "responses" endpoint, either with an API key or through a
 * ChatGPT sign-in, which differ in path, headers and some sentences. prepare() writes the
 * conversation as JSON; read() and answerEnded() pass the body through m_reader, which gives back
 * event frames, and feed() handles them in order. Text and reasoning deltas take a quick path,
 * while other events are parsed as documents, among them those that end the reply. A refused
 * sign-in can be renewed once: recover() replaces m_access and restarts, so prepare() runs again
 * with the new one.
 */
#include "OpenAIStream.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace nemba::agent {

namespace {

// Sent only for a sign-in whose bot has no instructions of its own; with an API key the field is
// then left out.
constexpr auto defaultInstructions = "You are a helpful assistant in the chat app Nemba.";

ModelUsage usageOf(const QJsonObject &usage)
{
    ModelUsage result;
    // Absent fields give 0. The provider's own total is taken over, not added up here; cached and
    // reasoning tokens lie one object deeper.
    result.input = usage.value(QLatin1String("input_tokens")).toInteger();
    result.cachedInput =
        usage.value(QLatin1String("input_tokens_details")).toObject().value(QLatin1String("cached_tokens")).toInteger();
    result.output = usage.value(QLatin1String("output_tokens")).toInteger();
    result.reasoningOutput =
        usage.value(QLatin1String("output_tokens_details")).toObject().value(QLatin1String("reasoning_tokens")).toInteger();
    result.total = usage.value(QLatin1String("total_tokens")).toInteger();
    return result;
}

} // namespace

// The title is chosen from access before m_access moves it away; this holds because a base class
// is always set up before the members. The title then names the provider in the failure sentences.
OpenAIStream::OpenAIStream(QUrl server, Access access, ModelRequest request,
                           Renewal renewal, QObject *parent)
    : ModelStream(access.accountID.isEmpty() ? QStringLiteral("OpenAI") : QStringLiteral("ChatGPT"), parent)
    , m_server(std::move(server))
    , m_access(std::move(access))
    , m_request(std::move(request))
    , m_renewal(std::move(renewal))
{
}

void OpenAIStream::prepare(ProviderCall &call)
{
    QUrl url = m_server;
    url.setPath(url.path() + (isSignIn() ? QStringLiteral("/responses") : QStringLiteral("/v1/responses")));
    call.url = url;
    // Read from m_access on each call, so a restart after a renewal sends the new bearer.
    call.header("Authorization", "Bearer " + m_access.bearer.toUtf8());
    call.header("Accept", "text/event-stream");
    if (isSignIn())
        call.header("chatgpt-account-id", m_access.accountID.toUtf8());

    QJsonArray input;
    for (const ModelMessage &message : std::as_const(m_request.messages)) {
        // An assistant's turn goes as plain text, without any images it may hold; a user's turn is
        // a list of typed parts.
        if (message.role == ModelMessage::Role::assistant) {
            if (!message.text.trimmed().isEmpty())
                input.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                         {QStringLiteral("content"), message.text}});
            continue;
        }
        QJsonArray parts;
        if (!message.text.trimmed().isEmpty())
            parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                     {QStringLiteral("text"), message.text}});
        // The picture travels inside the request: for a PNG the address starts with
        // "data:image/png;base64," and the encoded bytes follow.
        for (const ModelImage &image : message.images) {
            parts.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_image")},
                                     {QStringLiteral("image_url"), QStringLiteral("data:%1;base64,%2")
                                                                       .arg(image.mimeType,
                                                                            QString::fromLatin1(image.bytes.toBase64()))}});
        }
        // A turn with blank text and no image leaves no parts and is skipped.
        if (!parts.isEmpty())
            input.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), parts}});
    }
    QJsonObject object{{QStringLiteral("model"), m_request.model},
                       {QStringLiteral("input"), input},
                       {QStringLiteral("stream"), true},
                       // Each turn sends the whole chat; nothing need be kept at the provider.
                       {QStringLiteral("store"), false}};
    if (!m_request.instructions.isEmpty())
        object.insert(QStringLiteral("instructions"), m_request.instructions);
    else if (isSignIn())
        object.insert(QStringLiteral("instructions"), QString::fromLatin1(defaultInstructions));
    // The summary is asked for along with the effort; without an effort neither is sent.
    if (m_request.reasoningEffort) {
        object.insert(QStringLiteral("reasoning"), QJsonObject{{QStringLiteral("effort"), *m_request.reasoningEffort},
                                                               {QStringLiteral("summary"), QStringLiteral("auto")}});
    }
    call.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void OpenAIStream::feed(const QList<SSEFrames::Frame> &frames)
{
    for (const SSEFrames::Frame &frame : frames) {
        // The UTF-8 copy lives until handle() returns, which covers the views sent in the signals.
        handle(frame.data.toUtf8());
        // Frames behind the one that ended the reply, or behind a cancel() from a slot, are
        // dropped.
        if (isDone())
            return;
    }
}

void OpenAIStream::read(QByteArrayView bytes)
{
    // An overflow in the reader ends the reply as a failure here, so the exception does not travel
    // on into the request's callback.
    try {
        feed(m_reader.feed(bytes));
    } catch (const SSEStreamOverflowError &) {
        fail(QStringLiteral("%1 sent a reply Nemba could not read.").arg(title()));
    }
}

void OpenAIStream::answerEnded()
{
    try {
        // finish() may still give frames, and one of them may be the event that ends the reply.
        // ModelStream decides whether the reply was cut off only after this.
        feed(m_reader.finish());
    } catch (const SSEStreamOverflowError &) {
        fail(QStringLiteral("%1 sent a reply Nemba could not read.").arg(title()));
    }
}

void OpenAIStream::handle(QByteArrayView data)
{
    static constexpr JsonLine::Wanted wanted[] = {{{}, "type"}, {{}, "delta"}};
    std::array<JsonLine::Value, std::size(wanted)> values;
    // Only "type" and "delta" are picked out, which is enough for the deltas. If the quick reading
    // gives up, or the type is another, the data falls through to the document below.
    if (m_line.read(data, wanted, values) && values[0].kind == JsonLine::Kind::string) {
        const QByteArrayView type = values[0].text;
        // A delta event whose delta is not a string is passed over and does not fail the reply.
        const bool isText = values[1].kind == JsonLine::Kind::string;
        if (type == "response.output_text.delta") {
            if (isText)
                Q_EMIT text(values[1].text);
            return;
        }
        if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta") {
            if (isText)
                Q_EMIT reasoning(values[1].text);
            return;
        }
    }
    // Parsed from the caller's bytes without a copy. Data that is no JSON object has an empty type
    // and matches nothing.
    handle(QJsonDocument::fromJson(QByteArray::fromRawData(data.data(), data.size())).object());
}

// Acts on an event from its parsed document. The deltas appear here again for data the quick
// reading could not take, and an unknown type is ignored. The first summary part only sets
// m_summaryStarted; each later one sends a blank line ahead of its text, so parts "A" and "B" read
// as two paragraphs.
void OpenAIStream::handle(const QJsonObject &event)
{
    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("response.output_text.delta")) {
        Q_EMIT text(event.value(QLatin1String("delta")).toString().toUtf8());
    } else if (type == QLatin1String("response.reasoning_summary_text.delta")
               || type == QLatin1String("response.reasoning_text.delta")) {
        Q_EMIT reasoning(event.value(QLatin1String("delta")).toString().toUtf8());
    } else if (type == QLatin1String("response.reasoning_summary_part.added")) {
        // Parts of a summary read as paragraphs.
        if (std::exchange(m_summaryStarted, true))
            Q_EMIT reasoning("\n\n");
    } else if (type == QLatin1String("response.completed") || type == QLatin1String("response.incomplete")) {
        // An incomplete reply also ends with completed(), not failed(); the stop reason tells the
        // two apart.
        const QJsonObject response = event.value(QLatin1String("response")).toObject();
        ModelCompletion completion;
        completion.usage = usageOf(response.value(QLatin1String("usage")).toObject());
        completion.responseModel = response.value(QLatin1String("model")).toString();
        // A finished reply gives "completed". One that stopped early gives the provider's reason,
        // such as "max_output_tokens", or "incomplete" when none is named.
        completion.stopReason = type == QLatin1String("response.completed")
                                    ? QStringLiteral("completed")
                                    : response.value(QLatin1String("incomplete_details"))
                                          .toObject()
                                          .value(QLatin1String("reason"))
                                          .toString(QStringLiteral("incomplete"));
        complete(completion);
    } else if (type == QLatin1String("response.failed")) {
        // A missing link in this chain gives an empty message, for which streamFailure() has a
        // general sentence.
        fail(streamFailure(event.value(QLatin1String("response"))
                               .toObject()
                               .value(QLatin1String("error"))
                               .toObject()
                               .value(QLatin1String("message"))
                               .toString()));
    } else if (type == QLatin1String("error")) {
        // Looked for at the top of the event first, then inside its "error" object.
        QString message = event.value(QLatin1String("message")).toString();
        if (message.isEmpty())
            message = event.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
        fail(streamFailure(message));
    }
}

bool OpenAIStream::recover(int status)
{
    // Only a refused sign-in with a renewal left is taken over; everything else goes on to
    // refusal().
    if (status != 401 || !isSignIn() || !m_renewal)
        return false;
    // Renewed once; a second refusal is final.
    const Renewal renewal = std::exchange(m_renewal, {});
    // The renewal may answer after this stream is deleted, hence the QPointer, or after cancel(),
    // hence the question to isDone().
    QPointer<OpenAIStream> self(this);
    renewal([self](std::optional<Access> access, QString why) {
        if (!self || self->isDone())
            return;
        if (!access) {
            self->fail(why);
            return;
        }
        // Replaced before restart(), because prepare() builds the new headers from it.
        self->m_access = std::move(*access);
        self->restart();
    });
    // Returned once the renewal is asked for, whatever comes of it. Until the callback runs, the
    // stream is neither done nor sending.
    return true;
}

QString OpenAIStream::refusal(int status, const QByteArray &body) const
{
    const QString message = errorMessageOf(body);
    const QString code = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject().value(
        QLatin1String("code")).toString();
    // Comes before hostedRefusal(), whose sentence for 401 speaks of an API key.
    if (isSignIn() && status == 401)
        return QStringLiteral("ChatGPT refused the sign-in. Sign in again under Settings → Providers.");
    // The code outranks the status: a 400 with this code reads as a missing model, just like a
    // 404.
    if (code == QLatin1String("model_not_found"))
        return hostedRefusal(title(), 404, m_request.model, message);
    // Also ahead of the status, as the sentence for 429 would advise waiting a minute, which does
    // not help when the quota is used up.
    if (code == QLatin1String("insufficient_quota"))
        return QStringLiteral("OpenAI says this API key has no quota left. Check the account’s plan and billing, then try again.");
    return hostedRefusal(title(), status, m_request.model, message);
}

} // namespace nemba::agent
