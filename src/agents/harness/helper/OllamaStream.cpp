/*
 * Holds one chat turn with an Ollama server: it writes the conversation as JSON for /api/chat and
 * turns the lines that come back into reasoning, text and an ending. read() cuts the incoming
 * bytes at newlines and keeps an unfinished line in m_pending until its rest arrives. handle()
 * takes the ordinary pieces out of a line by a quick reading and leaves the others to
 * handleDocument(), which alone calls complete(). Lines are handled one by one as they are cut, so
 * the pieces keep their order.
 */
#include "OllamaStream.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace nemba::agent {

OllamaStream::OllamaStream(QUrl server, ModelRequest request, QObject *parent)
    : ModelStream(QStringLiteral("Ollama"), parent)
    , m_server(std::move(server))
    , m_request(std::move(request))
{
}

QString OllamaStream::missingModel(const QString &model)
{
    return QStringLiteral("Ollama has no model “%1”. Download it with “ollama pull %1”, then try again.").arg(model);
}

QString OllamaStream::notRunning(const QUrl &server)
{
    // A user name and password in the address are left out, as the sentence is meant for display.
    return QStringLiteral("Ollama is not running at %1. Open Ollama on this computer, then try again.")
        .arg(server.toString(QUrl::RemoveUserInfo));
}

void OllamaStream::prepare(ProviderCall &call)
{
    QUrl url = m_server;
    // Added to the path the address already has: a server set up under /llm is asked at
    // /llm/api/chat.
    url.setPath(url.path() + QStringLiteral("/api/chat"));
    call.url = url;
    call.header("Accept", "application/x-ndjson");

    QJsonArray messages;
    // Instructions go in as the first message, ahead of the chat, and not as a field of their own.
    if (!m_request.instructions.isEmpty())
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                    {QStringLiteral("content"), m_request.instructions}});
    for (const ModelMessage &message : std::as_const(m_request.messages)) {
        QJsonObject entry{
            {QStringLiteral("role"), message.role == ModelMessage::Role::user ? QStringLiteral("user") : QStringLiteral("assistant")},
            {QStringLiteral("content"), message.text}};
        QJsonArray images;
        for (const ModelImage &image : message.images)
            images.append(QString::fromLatin1(image.bytes.toBase64()));
        if (!images.isEmpty())
            entry.insert(QStringLiteral("images"), images);
        // A message of only spaces and no image is left out; one with an image goes even without
        // text.
        if (message.text.trimmed().isEmpty() && images.isEmpty())
            continue;
        messages.append(entry);
    }
    // Without a chosen effort the request has no "think" field. With one, "low" and "high" both
    // become true, since only "none" makes it false.
    QJsonObject object{{QStringLiteral("model"), m_request.model},
                       {QStringLiteral("messages"), messages},
                       {QStringLiteral("stream"), true}};
    // An effort asks a thinking model to think; "none" asks it not to.
    if (m_request.reasoningEffort)
        object.insert(QStringLiteral("think"), *m_request.reasoningEffort != QLatin1String("none"));
    call.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void OllamaStream::read(QByteArrayView bytes)
{
    // isDone() is asked again after each line, because handling one can end the reply or a slot
    // can cancel it. If the bytes hold one full line and the start of a second, the first is
    // handled and the start waits in m_pending for the next call.
    while (!bytes.isEmpty() && !isDone()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        // Checked before the copy, so m_pending stays within lineLimit even if no newline ever
        // comes.
        if (m_pending.size() + piece.size() > lineLimit) {
            fail(QStringLiteral("Ollama sent a reply Nemba could not read."));
            return;
        }
        if (end < 0) {
            m_pending += piece;
            return;
        }
        bytes = bytes.sliced(end + 1);
        // A line that came whole is read where it lies.
        if (m_pending.isEmpty()) {
            handle(piece);
        } else {
            m_pending += piece;
            handle(m_pending);
            // Emptied only now, as handle() worked on a view of it. resize(0) keeps the memory for
            // the next line that comes in pieces.
            m_pending.resize(0);
        }
    }
}

void OllamaStream::answerEnded()
{
    // The last line may come without a newline. The temporary from exchange() lives until handle()
    // returns, so the view stays valid.
    if (!m_pending.isEmpty())
        handle(std::exchange(m_pending, QByteArray()));
}

void OllamaStream::handle(QByteArrayView line)
{
    // The order here fixes the indexes used below: 0 is the error, 1 done, 2 the thinking, 3 the
    // content.
    static constexpr JsonLine::Wanted wanted[] = {
        {{}, "error"}, {{}, "done"}, {"message", "thinking"}, {"message", "content"}};
    std::array<JsonLine::Value, std::size(wanted)> values;
    // A piece of the message, read quickly; the last line, an error and
    // anything unusual are read as a document.
    if (!m_line.read(line, wanted, values) || values[0].kind != JsonLine::Kind::missing
        || values[1].kind == JsonLine::Kind::trueValue) {
        handleDocument(line);
        return;
    }
    if (values[2].kind == JsonLine::Kind::string && !values[2].text.isEmpty())
        Q_EMIT reasoning(values[2].text);
    // A slot of reasoning() may have cancelled the stream, so isDone() is asked before the text
    // goes out.
    if (values[3].kind == JsonLine::Kind::string && !values[3].text.isEmpty() && !isDone())
        Q_EMIT text(values[3].text);
}

void OllamaStream::handleDocument(QByteArrayView line)
{
    if (line.trimmed().isEmpty())
        return;
    // fromRawData() copies nothing, so the line must stay in place while it is parsed. A line that
    // is no JSON object gives an empty one and reports nothing.
    const QJsonObject chunk = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size())).object();
    if (chunk.value(QLatin1String("error")).isString()) {
        fail(streamFailure(chunk.value(QLatin1String("error")).toString()));
        return;
    }
    const QJsonObject message = chunk.value(QLatin1String("message")).toObject();
    if (const QString thinking = message.value(QLatin1String("thinking")).toString(); !thinking.isEmpty())
        Q_EMIT reasoning(thinking.toUtf8());
    if (const QString content = message.value(QLatin1String("content")).toString(); !content.isEmpty() && !isDone())
        Q_EMIT text(content.toUtf8());
    // Comes after the message, because a line that says "done" may carry text as well, and nothing
    // can be reported after complete().
    if (isDone() || !chunk.value(QLatin1String("done")).toBool())
        return;
    ModelCompletion completion;
    // A missing reason reads as "stop" and missing counts as 0. The total is added up here: 120 in
    // and 30 out give 150.
    completion.stopReason = chunk.value(QLatin1String("done_reason")).toString(QStringLiteral("stop"));
    completion.responseModel = chunk.value(QLatin1String("model")).toString();
    completion.usage.input = chunk.value(QLatin1String("prompt_eval_count")).toInteger();
    completion.usage.output = chunk.value(QLatin1String("eval_count")).toInteger();
    completion.usage.total = completion.usage.input + completion.usage.output;
    complete(completion);
}

QString OllamaStream::refusal(int status, const QByteArray &body) const
{
    const QString message = errorMessageOf(body);
    // Decided by the status alone, so the person reads how to download the model whatever the body
    // says.
    if (status == 404)
        return missingModel(m_request.model);
    // Matched on the server's wording; any other 400 falls through to the general sentences below.
    if (status == 400 && message.contains(QLatin1String("does not support thinking")))
        return QStringLiteral("%1 does not think aloud. Choose no reasoning effort for it, then try again.").arg(m_request.model);
    if (!message.isEmpty())
        return QStringLiteral("Ollama could not answer with %1: %2").arg(m_request.model, message);
    return QStringLiteral("Ollama could not answer with %1 (status %2).").arg(m_request.model).arg(status);
}

QString OllamaStream::unreachable() const
{
    return notRunning(m_server);
}

} // namespace nemba::agent
