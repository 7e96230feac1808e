/*
 * Runs one turn from the app's request to the stored reply. start() resolves the session and
 * model, stores the user's message and picks a provider stream, which begin() connects to the
 * app's event exchange. Deltas go through stream(), which sends a first piece at once and gathers
 * later ones until the batch timer fires. Completion, failure and cancelling meet in end(), where
 * m_ended lets the closing work run once. m_reply holds the raw UTF-8 that gets stored, while
 * m_pending holds only escaped text not yet sent.
 */
#include "AgentTurn.h"

#include "AnthropicStream.h"
#include "ChatGPTAccess.h"
#include "HttpServer.h"
#include "JsonLine.h"
#include "ModelCatalog.h"
#include "OllamaStream.h"
#include "OpenAIStream.h"

#include <QFile>
#include <QJsonArray>
#include <QUuid>

namespace nemba::agent {

namespace {

// Trimming only decides whether the text counts; the value comes back with its spaces kept. A
// number, null or missing member counts as absent, so callers can fall back.
std::optional<QString> nonBlank(const QJsonValue &value)
{
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString();
}

// The suffix checks let in structured types such as application/ld+json; application/pdf matches
// none of the tests.
bool isReadableText(const QString &mimeType)
{
    return mimeType.startsWith(QLatin1String("text/")) || mimeType == QLatin1String("application/json")
           || mimeType == QLatin1String("application/xml") || mimeType.endsWith(QLatin1String("+json"))
           || mimeType.endsWith(QLatin1String("+xml"));
}

} // namespace

AgentTurn::AgentTurn(TurnContext context, QString sessionID, QJsonObject body, HttpExchange *exchange, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_sessionID(std::move(sessionID))
    , m_body(std::move(body))
    , m_exchange(exchange)
    , m_batch(new QTimer(this))
{
    // When the app goes away the turn is cancelled, which still stores the part of the reply
    // received so far.
    connect(exchange, &HttpExchange::abandoned, this, [this] { cancel(); });
    // Runs while windows keep bringing pieces; stopped by a quiet one.
    m_batch->setInterval(batchWindow);
    connect(m_batch, &QTimer::timeout, this, [this] { batchDue(); });
}

void AgentTurn::stream(QByteArrayView event, QByteArrayView piece)
{
    // A batch carries one event name, so a switch from reasoning to reply text first sends what
    // waits. This keeps the pieces in order and under the right event.
    if (!m_pending.isEmpty() && m_pendingEvent != event)
        flushPending();
    // Decided before the piece is appended, since appending makes m_pending non-empty. A piece
    // goes out at once only when no window is open and batchDue() is not reading.
    const bool now = !m_gathering && !m_batch->isActive() && m_pending.isEmpty();
    m_pendingEvent = event;
    appendJsonString(m_pending, piece);
    // If the provider sends pieces at 0, 5 and 12 ms, the first goes out at 0 and opens a 16 ms
    // window; the other two leave together when it closes.
    if (now) {
        flushPending();
        openWindow();
    }
}

void AgentTurn::openWindow()
{
    m_batch->start();
    // Nothing read before the window closes would go out sooner: the
    // provider's connection is not even watched until then.
    if (m_stream)
        m_stream->holdReads(true);
}

void AgentTurn::batchDue()
{
    // All the provider sent within the window, read at once with the reads
    // still held, goes out as one event, and the next window begins; after a
    // quiet window the next piece goes out as it arrives.
    m_gathering = true;
    // Reading can emit deltas straight into stream(), where m_gathering makes them wait, and can
    // also complete or fail the turn.
    if (m_stream)
        m_stream->readWaiting();
    m_gathering = false;
    // If that read ended the turn, end() has already flushed, stopped the timer and closed the
    // events.
    if (m_ended)
        return;
    // The timer repeats by itself and the reads are still held, so sending the batch is enough to
    // begin the next window.
    if (!m_pending.isEmpty()) {
        flushPending();
        return;
    }
    // Nothing came for a whole window. With the timer stopped and reads released, the next piece
    // meets the conditions for going out at once.
    m_batch->stop();
    if (m_stream)
        m_stream->holdReads(false);
}

void AgentTurn::flushPending()
{
    if (m_pending.isEmpty())
        return;
    sendText(m_pendingEvent, "delta", m_pending);
    // resize(0) keeps the allocated memory for the next batch, where clear() would give it up.
    m_pending.resize(0);
}

// Only the text is expected to be escaped already; the member name is written as it stands, so it
// must need no escaping. A delta of Hi "you" becomes {"delta":"Hi \"you\""}.
void AgentTurn::sendText(QByteArrayView event, QByteArrayView member, QByteArrayView escaped)
{
    if (!m_exchange)
        return;
    m_data.resize(0);
    m_data.append("{\"").append(member).append("\":\"").append(escaped).append("\"}");
    m_exchange->sendEventData(event, m_data);
}

void AgentTurn::send(QByteArrayView name, const QJsonObject &payload)
{
    if (m_exchange)
        m_exchange->sendEvent(name, payload);
}

void AgentTurn::start()
{
    const std::optional<StoredSession> session = m_context.sessions.session(m_sessionID);
    if (!session) {
        fail(QStringLiteral("This chat is no longer kept by Nemba’s bot. Start a new chat."));
        return;
    }
    // The request's own model wins, then the one the session last used, then the agent's default.
    // A blank model in the request counts as none.
    const QString reference = nonBlank(m_body.value(QLatin1String("model")))
                                  .value_or(!session->model.isEmpty() ? session->model : m_context.agent.model);
    const std::optional<std::pair<QString, QString>> model = splitModelReference(reference);
    if (!model) {
        fail(reference.isEmpty() ? ModelCatalog::noModel()
                                 : QStringLiteral("Nemba’s bot does not know the model “%1”. Choose another one.").arg(reference));
        return;
    }
    m_provider = model->first;
    m_model = model->second;

    // Read before the new message is appended, because modelRequest() adds that message itself;
    // read later, the history would send it to the model twice.
    const QList<StoredMessage> history = m_context.sessions.messages(m_sessionID);
    Input input = readInput();
    // Context counts as content, so a message holding nothing but an unreadable attachment still
    // goes through with its note.
    if (input.text.trimmed().isEmpty() && input.context.isEmpty() && input.images.isEmpty()) {
        fail(QStringLiteral("The message is empty. Write something, then send it again."));
        return;
    }
    StoredMessage asked;
    asked.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    asked.role = QStringLiteral("user");
    asked.content = input.text;
    asked.context = input.context;
    asked.files = input.files;
    asked.timestamp = secondsSinceEpoch();
    // Stored before the provider is asked, so the question stays in the session even when the
    // configuration or the provider fails afterwards.
    if (!m_context.sessions.append(m_sessionID, asked)) {
        fail(QStringLiteral("Nemba’s bot could not save the chat. Check that the disk has room, then try again."));
        return;
    }
    // Listed as changed now; written to disk once, when the turn ends.
    m_touched = m_context.sessions.note(m_sessionID, reference);
    // Sent ahead of the configuration check, so the app can see this event followed directly by an
    // error.
    send("model.started", QJsonObject{{QStringLiteral("provider"), m_provider}, {QStringLiteral("model"), m_model}});

    if (const std::optional<QString> problem =
            ModelCatalog::configurationProblem(m_context.providers, m_context.chatGPT.isSignedIn(), m_provider)) {
        fail(*problem);
        return;
    }
    const ModelRequest request = modelRequest(history, input);
    const std::optional<ProviderInstall> install = m_context.providers.install(m_provider);
    // An address named by the install replaces the provider's default. The lambda refers to the
    // local install, so it must not outlive this call.
    const auto server = [&install](const QString &fallback) {
        return QUrl(install && install->baseURL ? *install->baseURL : fallback);
    };
    if (m_provider == QLatin1String("anthropic")) {
        begin(new AnthropicStream(server(AnthropicStream::defaultServer),
                                  m_context.providers.key(m_provider), request, this));
    } else if (m_provider == QLatin1String("ollama")) {
        begin(new OllamaStream(m_context.providers.ollamaServer(), request, this));
    } else if (!install || install->authentication.value_or(QStringLiteral("apiKey")) == QLatin1String("apiKey")) {
        // Taken with no install, or with one whose authentication is unset or "apiKey". The empty
        // renewal is there because a plain key has nothing to renew.
        begin(new OpenAIStream(server(OpenAIStream::defaultServer),
                               OpenAIStream::Access{m_context.providers.key(m_provider), {}}, request, {}, this));
    } else {
        ChatGPTAccess &access = m_context.chatGPT;
        const QUrl endpoint = install->baseURL ? QUrl(*install->baseURL) : m_context.chatGPTServer;
        // The credential may arrive after this turn was deleted or ended, so the callback checks
        // both before it starts a stream. Endpoint and request are copied, since the locals of
        // start() may be gone by then.
        const QPointer<AgentTurn> self(this);
        access.fresh([self, endpoint, request, &access](std::optional<ChatGPTCredential> credential, QString why) {
            if (!self || self->m_ended)
                return;
            if (!credential) {
                self->fail(why);
                return;
            }
            // Lets the stream ask for a new token itself. It captures only the access object, not
            // the turn, and answers with either an access or a reason, not both.
            OpenAIStream::Renewal renewal = [&access](std::function<void(std::optional<OpenAIStream::Access>, QString)> done) {
                access.renew([done](std::optional<ChatGPTCredential> renewed, QString renewalFailure) {
                    if (renewed)
                        done(OpenAIStream::Access{renewed->access, renewed->accountId}, QString());
                    else
                        done(std::nullopt, renewalFailure);
                });
            };
            self->begin(new OpenAIStream(endpoint,
                                         OpenAIStream::Access{credential->access, credential->accountId}, request,
                                         std::move(renewal), self));
        });
    }
}

// Sorts the input items into text, pictures and context, storing attachments on the way. Item
// order matters: an image's staged copy is recognised only when the image item comes first.
AgentTurn::Input AgentTurn::readInput()
{
    Input input;
    QStringList texts;
    QStringList imageIDs;
    int attachments = 0;
    const QJsonArray items = m_body.value(QLatin1String("input")).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QString type = item.value(QLatin1String("type")).toString();
        const QString mimeType = item.value(QLatin1String("mime_type")).toString();
        const QString name = item.value(QLatin1String("name")).toString();
        if (type == QLatin1String("input_text")) {
            if (const std::optional<QString> text = nonBlank(item.value(QLatin1String("text"))))
                texts.append(*text);
            continue;
        }
        // Every item that is not input_text counts, even one skipped further down. The 17th and
        // later are dropped without a note, while text items after them are still read.
        if (++attachments > attachmentCountLimit)
            continue;
        if (type == QLatin1String("input_image") && mimeType.startsWith(QLatin1String("image/"))) {
            const QByteArray data = item.value(QLatin1String("data")).toString().toLatin1();
            const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(data);
            // Dropped before its id is noted, so a later input_file item with the same id is still
            // tried.
            if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > attachmentLimit)
                continue;
            input.images.append(ModelImage{mimeType, decoded.decoded});
            keepAttachment(input, mimeType, name, decoded.decoded);
            imageIDs.append(item.value(QLatin1String("id")).toString());
        } else if (type == QLatin1String("input_file")) {
            const QString path = item.value(QLatin1String("path")).toString();
            // An empty id must match nothing: images without an id add an empty entry to imageIDs,
            // which would otherwise hide files that have no id either.
            const QString id = item.value(QLatin1String("id")).toString();
            // An image sent with its bytes comes with its staged copy too.
            if (path.isEmpty() || (!id.isEmpty() && imageIDs.contains(id)))
                continue;
            const bool isImage = mimeType.startsWith(QLatin1String("image/"));
            const std::optional<QByteArray> bytes = readSmallFile(path, attachmentLimit);
            const QString shown = name.isEmpty() ? QStringLiteral("a file") : name;
            // A file that cannot be read does not stop the turn; the model is told about it in the
            // context instead.
            if (!bytes) {
                input.context += QStringLiteral("\n\n(The user attached %1, which Nemba could not read.)").arg(shown);
                continue;
            }
            keepAttachment(input, mimeType, name, *bytes);
            // Images are tested first, so image/svg+xml is handled as a picture although its
            // suffix also passes isReadableText().
            if (isImage) {
                input.images.append(ModelImage{mimeType, *bytes});
            } else if (isReadableText(mimeType) && bytes->size() <= textFileLimit) {
                // Both values go into one arg() call, which replaces in a single pass, so a "%1"
                // or "%2" inside the file's name or contents stays as written. Text above 256 KB
                // gets only the note below.
                input.context += QStringLiteral("\n\nThe attached file %1:\n```\n%2\n```").arg(shown, QString::fromUtf8(*bytes));
            } else {
                input.context += QStringLiteral("\n\n(The user attached %1 of type %2, which cannot be read here.)")
                                     .arg(shown, mimeType.isEmpty() ? QStringLiteral("unknown") : mimeType);
            }
        }
    }
    input.text = texts.join(QStringLiteral("\n\n"));
    return input;
}

void AgentTurn::keepAttachment(Input &input, const QString &mimeType, const QString &name, const QByteArray &bytes)
{
    // If storing fails, the attachment is missing from the saved message, but the model still gets
    // it in this turn.
    if (const std::optional<QString> id = m_context.sessions.storeFile(m_sessionID, bytes))
        input.files.append(StoredFile{*id, mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : mimeType, name});
}

ModelRequest AgentTurn::modelRequest(const QList<StoredMessage> &history, const Input &input) const
{
    ModelRequest request;
    request.model = m_model;
    QStringList instructions;
    // The name comes before the request's instructions, with a blank line between them. With
    // neither, the instructions stay empty.
    if (!m_context.agent.name.isEmpty())
        instructions.append(QStringLiteral("Your name is %1.").arg(m_context.agent.name));
    if (const std::optional<QString> asked = nonBlank(m_body.value(QLatin1String("instructions"))))
        instructions.append(*asked);
    request.instructions = instructions.join(QStringLiteral("\n\n"));
    request.reasoningEffort = nonBlank(m_body.value(QLatin1String("reasoning_effort")));
    if (!request.reasoningEffort)
        request.reasoningEffort = m_context.agent.reasoningEffort;
    for (const StoredMessage &message : history) {
        ModelMessage earlier;
        earlier.role = message.role == QLatin1String("user") ? ModelMessage::Role::user : ModelMessage::Role::assistant;
        // The saved context is sent again, so text files from earlier turns remain readable to the
        // model. Its parts begin with a blank line, which keeps them apart from the text.
        earlier.text = message.content + message.context;
        // Earlier pictures are named, not sent again with every turn.
        for (const StoredFile &file : message.files)
            earlier.text += QStringLiteral("\n\n(Attached earlier: %1)").arg(file.name.isEmpty() ? file.mimeType : file.name);
        request.messages.append(std::move(earlier));
    }
    request.messages.append(ModelMessage{ModelMessage::Role::user, input.text + input.context, input.images});
    return request;
}

void AgentTurn::begin(ModelStream *stream)
{
    // Set before the connections, whose handlers use it. stream->start() comes last so that no
    // signal it raises is missed.
    m_stream = stream;
    // Reasoning is shown as it comes but not added to m_reply, so it is neither stored nor
    // repeated in "assistant.completed".
    connect(stream, &ModelStream::reasoning, this, [this](QByteArrayView delta) {
        if (!delta.isEmpty())
            this->stream("assistant.reasoning.delta", delta);
    });
    connect(stream, &ModelStream::text, this, [this](QByteArrayView delta) {
        if (delta.isEmpty())
            return;
        // Checked before appending, so m_reply never passes 8388608 bytes. With 8388600 held, a
        // piece of 8 bytes fits and one of 10 stops the turn; what was held is still stored.
        if (m_reply.size() + delta.size() > replyLimit) {
            m_stream->cancel();
            fail(QStringLiteral("The reply grew past %1 MB, so Nemba stopped it here.").arg(replyLimit / (1024 * 1024)));
            return;
        }
        m_reply += delta;
        this->stream("assistant.delta", delta);
    });
    connect(stream, &ModelStream::completed, this, [this](const ModelCompletion &completion) {
        // The waiting deltas must leave before "assistant.completed", or the app would get pieces
        // of a reply already declared whole.
        flushPending();
        QByteArray content;
        content.reserve(m_reply.size() + 16);
        appendJsonString(content, m_reply);
        sendText("assistant.completed", "content", content);
        QJsonObject done{{QStringLiteral("provider"), m_provider},
                         {QStringLiteral("model"), m_model},
                         {QStringLiteral("usage"), completion.usage.toJson()}};
        if (!completion.stopReason.isEmpty())
            done.insert(QStringLiteral("stop_reason"), completion.stopReason);
        if (!completion.responseModel.isEmpty())
            done.insert(QStringLiteral("response_model"), completion.responseModel);
        send("model.completed", done);
        end();
    });
    connect(stream, &ModelStream::failed, this, [this](const QString &sentence) { fail(sentence); });
    stream->start();
}

// Text received before the failure is sent ahead of the error, and end() stores it as the reply.
void AgentTurn::fail(const QString &sentence)
{
    flushPending();
    send("error", QJsonObject{{QStringLiteral("message"), sentence}});
    end();
}

void AgentTurn::cancel()
{
    if (m_stream)
        m_stream->cancel();
    end();
}

void AgentTurn::end()
{
    if (m_ended)
        return;
    // Set before the work below, so a call back into end() while it runs returns at once and the
    // reply is not stored twice.
    m_ended = true;
    flushPending();
    m_batch->stop();
    // A turn that ends before any reply text leaves no assistant message behind.
    if (!m_reply.isEmpty()) {
        StoredMessage reply;
        reply.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        reply.role = QStringLiteral("assistant");
        reply.content = QString::fromUtf8(m_reply);
        reply.timestamp = secondsSinceEpoch();
        // This error has to be sent before endEvents() closes the stream to the app.
        if (!m_context.sessions.append(m_sessionID, reply))
            send("error", QJsonObject{{QStringLiteral("message"),
                                       QStringLiteral("Nemba’s bot could not save its reply. Check that the disk has room.")}});
    }
    // Only a turn that got as far as noting the session saves it here, with provider and model
    // joined again by a slash.
    if (m_touched)
        (void)m_context.sessions.touch(m_sessionID, m_provider + QLatin1Char('/') + m_model);
    if (m_exchange)
        m_exchange->endEvents();
    // Emitted last, once nothing here needs the members any more, as a receiver may dispose of the
    // turn.
    Q_EMIT finished();
}

} // namespace nemba::agent
