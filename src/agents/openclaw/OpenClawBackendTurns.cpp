/*
 * Runs one turn against an OpenClaw agent: send prepares the session, subscribes to its events,
 * starts the run and follows it until it has a result. A message that names a known slash command
 * goes out as "chat.send", any other as an "agent" request whose final reply arrives later on its
 * own. followRun feeds the events through consumeRunEvents to the turn's sink, and when the stream
 * breaks it subscribes again and looks in the session's history for the answer. A Turn holds what
 * these steps share, and its destructor releases it however the turn ends. The order matters
 * throughout: subscribe before starting, and flush gathered thinking before reporting what came
 * after it.
 */
#include "OpenClawBackend.h"

#include "BackendError.h"
#include "OpenClawPayloads.h"
#include "ResponsesTransportError.h"
#include "TurnInstructions.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QUuid>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcOpenClaw)

namespace {

// Compared by code in recoverCompletedCommand, which reads the history again on this error and
// passes other transport errors on.
const QString historyRequiredCode = QStringLiteral("nemba:history_required");

ResponsesTransportError historyRequired()
{
    return ResponsesTransportError(historyRequiredCode, QStringLiteral("Reload the session to recover this OpenClaw run."));
}

// Once the token is cancelled any error counts as cancellation, because requests cut short by it
// may fail in other ways than with CancellationError.
bool isCancellationOf(const std::exception_ptr &error, const CancellationToken &token)
{
    if (token.isCancelled())
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The "agent" request: its interim acceptance goes to `acceptance`, which
// ends when the request does.
QCoro::Task<QJsonValue> requestAgentRun(std::shared_ptr<OpenClawConnection> connection, QJsonObject params,
                                        Channel<QJsonValue> acceptance, CancellationToken token)
{
    // The channel is finished right after the one value, so a reader gets the acceptance and then
    // the end, without waiting for the final reply.
    std::function<void(const QJsonValue &)> onAccepted = [acceptance](const QJsonValue &accepted) {
        acceptance.send(accepted);
        acceptance.finish();
    };
    std::exception_ptr failure;
    try {
        QJsonValue reply = co_await connection->request(QStringLiteral("agent"), params, true, onAccepted, token);
        // Covers a request that ended without an interim acceptance: the reader then sees an empty
        // channel, which startAgentRun reports, instead of waiting on.
        acceptance.finish();
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure goes both ways: to whoever still waits for the acceptance, and through the
    // rethrow to whoever waits for the final reply.
    acceptance.finish(failure);
    std::rethrow_exception(failure);
}

// Gives up on the agent's final reply once the grace period is over.
QCoro::Task<> cancelAfterGrace(Clock *clock, TaskHandle<QJsonValue> pending, CancellationToken token)
{
    // finishRun cancels this wait as soon as its own wait for the reply is over.
    co_await sleepFor(*clock, OpenClawBackend::finalReplyGrace, token);
    pending.cancel();
}

} // namespace

// One turn's run as the turn follows it. Whichever way the turn ends, the run
// leaves turnsByRun, its pending final reply is cancelled and its event
// subscription goes.
struct OpenClawBackend::Turn
{
    // Not owned. send takes its shared pointer to the back end before it creates the Turn, so the
    // pointer is released after the Turn's destructor has used this one.
    OpenClawBackend *backend = nullptr;
    QString sessionKey;
    BackendUpdateSink sink;
    CancellationToken token;
    OpenClawRunState state;
    QString runID;
    // Set once the run is in m_turnsByRun, so a turn that fails earlier does not try to remove a
    // run it never entered.
    bool registered = false;
    OpenClawEvents events;
    // Present for agent runs only; a slash command has no separate final reply to wait for.
    std::optional<TaskHandle<QJsonValue>> finalReply;

    Turn() = default;
    // The destructor removes the run and cancels the reply, so a copy that ended early would do
    // this to a turn still going on.
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    ~Turn()
    {
        if (registered)
            backend->m_turnsByRun.remove(runID);
        if (finalReply)
            finalReply->cancel();
        events.reset();
    }

    [[nodiscard]] BackendResult result() const
    {
        // A failed run is a normal result with the failure filled in next to the text received so
        // far; exceptions are left for cancellation and for errors in talking to the gateway.
        return BackendResult{state.text, state.failure, QDateTime::currentDateTimeUtc()};
    }
};

QString OpenClawBackend::deliveryGuidance()
{
    return QStringLiteral(
        "- Deliver requested output files or media with the message tool's structured media or path fields; do not merely "
        "mention the path in final text. Do this whenever the user asks to receive, get, give, send, attach, or deliver an "
        "output, even if they do not name the attachment mechanism.\n- Use a local GFM image link only when the image "
        "belongs inline at that point in the answer.");
}

// Returns the command line to send if the text starts with a known command, otherwise nothing, and
// the text then goes to the agent as an ordinary message. If "new" takes arguments and is spelled
// that way, "/NEW  topic" becomes "/new  topic".
std::optional<QString> OpenClawBackend::slashCommandText(const QString &text, const QHash<QString, SlashDispatch> &commands)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(u'/'))
        return std::nullopt;
    // Starts behind the slash and stops at the first white space or the end, so a lone "/" or "/
    // text" yields an empty word and is no command.
    qsizetype end = 1;
    while (end < trimmed.size() && !trimmed.at(end).isSpace())
        ++end;
    const QString word = trimmed.mid(1, end - 1);
    if (word.isEmpty())
        return std::nullopt;
    // The lookup is in lower case, so the table's keys must be lower case too; the spelling sent
    // comes from the entry.
    const auto dispatch = commands.constFind(word.toLower());
    if (dispatch == commands.constEnd())
        return std::nullopt;
    const QString rest = trimmed.mid(end);
    // Text after a command that takes no arguments means the user was probably writing a message:
    // "/status now" is then not treated as a command.
    if (!dispatch->acceptsArguments) {
        for (const QChar c : rest) {
            if (c != u' ' && c != u'\t')
                return std::nullopt;
        }
    }
    return u'/' + dispatch->spelling + rest;
}

// Builds the message text: the user's words, then one line per staged file, separated by blank
// lines. A file reads like "ATTACHMENT: /tmp/a.pdf  (a.pdf, application/pdf)". Blank text is left
// out, so a message can consist of attachments alone.
QString OpenClawBackend::agentRunMessage(const BackendInput &input)
{
    QStringList parts;
    if (!isBlank(input.text))
        parts.append(input.text);
    for (const BackendAttachment &attachment : input.attachments) {
        if (const auto path = attachment.stagedPath())
            parts.append(QStringLiteral("ATTACHMENT: ") + *path + QStringLiteral("  (") + attachment.name + QStringLiteral(", ")
                         + attachment.mimeType + u')');
    }
    return parts.join(QStringLiteral("\n\n"));
}

// Encodes the images to send along with the message. Other files are not sent here; they only have
// to have the staged path that agentRunMessage puts into the text.
QJsonArray OpenClawBackend::attachmentPayloads(const QList<BackendAttachment> &attachments, std::int64_t maxPayload,
                                               std::optional<std::int64_t> maxImageBytes,
                                               std::optional<std::int64_t> maxAttachmentBytes)
{
    QJsonArray entries;
    for (const BackendAttachment &attachment : attachments) {
        const QString mimeType = attachment.mimeType.toLower();
        // SVG is treated as a file to be read from its path, not as a picture for vision input.
        const bool isImage = mimeType.startsWith(QLatin1String("image/")) && mimeType != QLatin1String("image/svg+xml");
        if (!isImage) {
            // The agent reads it from the path its message names.
            if (!attachment.stagedPath())
                throw BackendError::unsupported(QStringLiteral("OpenClaw needs a staged path to read this file type."));
            continue;
        }
        const std::optional<QByteArray> data = attachment.inlineData();
        if (!data)
            throw BackendError::unsupported(QStringLiteral("OpenClaw needs inline image data to provide vision input."));
        // The image limit takes precedence when the gateway names one; the general attachment
        // limit stands in for it, and with neither only the frame limit below applies.
        const std::optional<std::int64_t> limit = maxImageBytes ? maxImageBytes : maxAttachmentBytes;
        if (limit && data->size() > *limit)
            throw BackendError::server(QStringLiteral("The attachment is larger than OpenClaw allows."));
        const QByteArray base64 = data->toBase64();
        // The encoded size counts here, a third more than the raw one: 3,000,000 bytes become
        // 4,000,000 characters and need a maxPayload of at least 4,001,024.
        if (base64.size() + 1024 > maxPayload)
            throw BackendError::server(QStringLiteral("The attachment is larger than OpenClaw's frame limit."));
        entries.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                   {QStringLiteral("mimeType"), attachment.mimeType},
                                   {QStringLiteral("fileName"), attachment.name},
                                   {QStringLiteral("content"), QString::fromLatin1(base64)},
                                   {QStringLiteral("sizeBytes"), qint64(data->size())}});
    }
    return entries;
}

// Throws unless the session's tools include both "read" and "write", and names the ones missing. A
// reply without readable groups exposes nothing, so it fails with both named.
void OpenClawBackend::requireFileTools(const QJsonValue &effectiveTools)
{
    QSet<QString> exposed;
    for (const QJsonValue &group : effectiveTools.toObject().value(QStringLiteral("groups")).toArray()) {
        for (const QJsonValue &tool : group.toObject().value(QStringLiteral("tools")).toArray()) {
            if (const auto id = openClawString(tool.toObject(), QStringLiteral("id")))
                exposed.insert(*id);
        }
    }
    QStringList missing;
    for (const QString &required : {QStringLiteral("read"), QStringLiteral("write")}) {
        if (!exposed.contains(required))
            missing.append(required);
    }
    if (missing.isEmpty())
        return;
    throw BackendError::unsupported(
        QStringLiteral("This OpenClaw bot cannot provide consistent file input and output because its effective tool policy ")
        + QStringLiteral("does not expose: ") + missing.join(QStringLiteral(", ")) + QStringLiteral(". ")
        + QStringLiteral("Allow the missing tool for this agent."));
}

// Finds the run a history message belongs to. The gateway's own "__openclaw" tag comes first, then
// the message's own members in the order listed, with the idempotency key as the last resort.
std::optional<QString> OpenClawBackend::messageRunID(const QJsonValue &message)
{
    if (!message.isObject())
        return std::nullopt;
    const QJsonObject object = message.toObject();
    if (const auto own = openClawString(object.value(QStringLiteral("__openclaw")).toObject(), QStringLiteral("runId")))
        return own;
    for (const QString &key : {QStringLiteral("runId"), QStringLiteral("run_id"), QStringLiteral("idempotencyKey")}) {
        if (auto id = openClawString(object, key))
            return id;
    }
    return std::nullopt;
}

// Picks the assistant message that answers the run, or nothing if none can be tied to it.
std::optional<QJsonObject> OpenClawBackend::assistantMessageOfRun(const QJsonArray &messages, const QString &runID,
                                                                  const QString &streamed)
{
    QList<QJsonObject> assistant;
    for (const QJsonValue &message : messages) {
        if (openClawString(message.toObject(), QStringLiteral("role")) == QStringLiteral("assistant"))
            assistant.append(message.toObject());
    }
    // Searched from the end, so a run with several assistant messages gives its latest.
    for (auto it = assistant.crbegin(); it != assistant.crend(); ++it) {
        if (messageRunID(*it) == runID)
            return *it;
    }
    // A gateway that does not tag its messages: the last answer, when it
    // agrees with what was streamed.
    if (isBlank(streamed) || assistant.isEmpty() || messageRunID(assistant.last()))
        return std::nullopt;
    // Either text may be the longer one, depending on where the stream broke off. With "Hello wor"
    // streamed, a last message "Hello world" is accepted, while "Goodbye" is some other run's
    // answer or none at all.
    const std::optional<QString> text = openClawMessageText(assistant.last());
    if (text && (streamed.startsWith(*text) || text->startsWith(streamed)))
        return assistant.last();
    return std::nullopt;
}

QCoro::Task<OpenClawFileScope> OpenClawBackend::fileScope(QString sessionKey)
{
    // Without media folders the scope holds the session key alone and no task is started.
    // Otherwise the folders are copied into the task, which thus does not touch the back end.
    OpenClawFileScope scope{sessionKey, {}};
    if (!m_mediaFolders.isEmpty()) {
        // Named, not a temporary of the await: GCC 12 mishandles lambdas there.
        auto resolve = [folders = m_mediaFolders] { return resolvedOpenClawFolders(folders); };
        scope.folders = co_await runDetached<QStringList>(std::move(resolve));
    }
    co_return scope;
}

QCoro::Task<> OpenClawBackend::checkToolPolicy(QString sessionKey, CancellationToken token)
{
    const QJsonObject params{{QStringLiteral("agentId"), m_agentID}, {QStringLiteral("sessionKey"), sessionKey}};
    const QJsonValue reply = co_await call(QStringLiteral("tools.effective"), params, token);
    requireFileTools(reply);
}

// Returns a subscription the caller has to keep, since events are read from it. followRun calls
// this again when the stream ends, and the session is then subscribed anew on the gateway too.
QCoro::Task<OpenClawEvents> OpenClawBackend::subscribeToSession(QString sessionKey, CancellationToken token)
{
    co_await untilCancelled(m_connection->ensureConnected(), token);
    // Subscribed before asking, so nothing sent in answer is missed.
    OpenClawEvents events = m_connection->events();
    const QJsonObject params{{QStringLiteral("key"), sessionKey}, {QStringLiteral("agentId"), m_agentID}};
    (void)co_await call(QStringLiteral("sessions.messages.subscribe"), params, token);
    co_return events;
}

// Starts the run and returns as soon as the gateway has accepted it. The request itself goes on in
// the returned handle, which the turn must keep and cancel if it ends first.
QCoro::Task<OpenClawBackend::AgentRun> OpenClawBackend::startAgentRun(QString sessionKey, BackendInput input,
                                                                      QString idempotencyKey, CancellationToken token)
{
    // Done before the request starts, so an attachment that cannot be sent fails the turn while no
    // run exists yet.
    const QJsonArray attachments = attachmentPayloads(input.attachments, m_connection->maxPayload(),
                                                      m_connection->maxImageBytes(), m_connection->maxAttachmentBytes());
    QJsonObject params{{QStringLiteral("sessionKey"), sessionKey},
                       {QStringLiteral("agentId"), m_agentID},
                       {QStringLiteral("message"), agentRunMessage(input)},
                       {QStringLiteral("deliver"), false},
                       {QStringLiteral("sourceReplyDeliveryMode"), QStringLiteral("message_tool_only")},
                       {QStringLiteral("idempotencyKey"), idempotencyKey},
                       {QStringLiteral("extraSystemPrompt"),
                        turnInstructions(deliveryGuidance(), nonBlank(m_sessionInstructions.value(sessionKey)), input.instructions)}};
    const auto &effort = input.configuration.reasoningEffort;
    // An effort that is set but has no value sends no "thinking" member, leaving the choice to the
    // gateway.
    if (effort && effort->value())
        params.insert(QStringLiteral("thinking"), *effort->value());
    if (!attachments.isEmpty())
        params.insert(QStringLiteral("attachments"), attachments);

    Channel<QJsonValue> acceptance;
    // The task holds the connection, the parameters and the channel by itself, because it runs on
    // after this coroutine has returned.
    TaskHandle<QJsonValue> finalReply = startTask(
        [connection = m_connection, params, acceptance](CancellationToken requestToken) {
            return requestAgentRun(connection, params, acceptance, requestToken);
        },
        token);
    std::optional<QJsonValue> accepted;
    try {
        accepted = co_await acceptance.next(token);
    } catch (...) {
        // Nobody else has the handle yet, so the request would run on unattended if it were not
        // cancelled here.
        finalReply.cancel();
        throw;
    }
    // An empty channel means that the request ended without the gateway accepting the run first.
    if (!accepted) {
        finalReply.cancel();
        throw BackendError::badResponse(QStringLiteral("OpenClaw did not accept the agent run."));
    }
    co_return AgentRun{*accepted, finalReply};
}

QCoro::Task<> OpenClawBackend::abortRun(QString sessionKey, QString runID)
{
    // Its own token: the turn's is already cancelled when it asks.
    const QJsonObject params{
        {QStringLiteral("sessionKey"), sessionKey}, {QStringLiteral("agentId"), m_agentID}, {QStringLiteral("runId"), runID}};
    (void)co_await call(QStringLiteral("chat.abort"), params, CancellationToken());
}

QCoro::Task<BackendResult> OpenClawBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                 CancellationToken token)
{
    // A turn keeps its back end until it ends.
    const std::shared_ptr<OpenClawBackend> self = shared_from_this();
    if (const auto &model = input.configuration.model) {
        // Refused before any request is made, so the session is left as it was.
        if (model->kind() == BackendOverrideChange::Kind::inherit)
            throw BackendError::unsupported(QStringLiteral("OpenClaw does not reset a session model."));
        const QString modelID = resolveSessionModel(model);
        const QJsonObject params{
            {QStringLiteral("key"), sessionID}, {QStringLiteral("agentId"), m_agentID}, {QStringLiteral("model"), modelID}};
        (void)co_await call(QStringLiteral("sessions.patch"), params, token);
        BackendSessionConfiguration configuration;
        configuration.model = BackendConfiguredValue::overridden(modelID);
        // Reported only after the gateway has taken the patch, so the user does not see a model
        // that is not in effect.
        co_await onUpdate(BackendUpdate::sessionConfiguration(configuration));
    }
    co_await checkToolPolicy(sessionID, token);

    Turn turn;
    turn.backend = this;
    turn.sessionKey = sessionID;
    turn.sink = std::move(onUpdate);
    turn.token = token;
    // The turn's own id doubles as the key if there is one; otherwise a fresh UUID is made, in
    // upper case and without braces.
    const QString idempotencyKey = input.turnID.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Subscribed before the run starts, since its first events may arrive before the reply that
    // names the run.
    turn.events = co_await subscribeToSession(sessionID, token);

    const auto &effort = input.configuration.reasoningEffort;
    // The "chat.send" request built below has no place for attachments, so a message that has any
    // goes to the agent even if it looks like a command.
    const std::optional<QString> command
        = input.attachments.isEmpty() ? slashCommandText(input.text, m_slashCommands) : std::nullopt;
    QJsonValue started;
    bool completed = false;
    if (command) {
        QJsonObject params{{QStringLiteral("sessionKey"), sessionID},
                           {QStringLiteral("agentId"), m_agentID},
                           {QStringLiteral("message"), *command},
                           {QStringLiteral("deliver"), false},
                           {QStringLiteral("idempotencyKey"), idempotencyKey}};
        if (effort && effort->value())
            params.insert(QStringLiteral("thinking"), *effort->value());
        started = co_await call(QStringLiteral("chat.send"), params, token);
        const QJsonObject reply = started.toObject();
        const std::optional<QString> status = openClawString(reply, QStringLiteral("status"));
        // "ok" means the command is already done. "started", "in_flight" or no status leaves it
        // running, to be followed by its events; any other status is a failure.
        if (status == QStringLiteral("ok")) {
            completed = true;
        } else if (status && *status != QStringLiteral("started") && *status != QStringLiteral("in_flight")) {
            throw BackendError::server(openClawString(reply, QStringLiteral("summary"))
                                           .value_or(QStringLiteral("OpenClaw failed the command (") + *status + QStringLiteral(").")));
        }
    } else {
        AgentRun run = co_await startAgentRun(sessionID, input, idempotencyKey, token);
        started = run.accepted;
        turn.finalReply = run.finalReply;
    }
    // Events and history are matched by this id, so without it the turn could not be followed at
    // all.
    const std::optional<QString> runID = openClawString(started.toObject(), QStringLiteral("runId"));
    if (!runID)
        throw BackendError::badResponse(QStringLiteral("OpenClaw started a turn without a run id."));
    turn.runID = *runID;
    turn.state.runID = *runID;
    // The value is the idempotency key, which is the turn's id when the input has one;
    // turnIDForRun hands it out as the source turn of the run's questions.
    m_turnsByRun.insert(*runID, idempotencyKey);
    turn.registered = true;
    if (effort) {
        // Named before the await: GCC 12 may destroy a temporary built inside the
        // awaited expression twice.
        BackendUpdate accepted =
            BackendUpdate::configurationAccepted(BackendSessionConfigurationChange{std::nullopt, effort});
        co_await turn.sink(std::move(accepted));
    }

    // A finished command may send no more events, so its answer is read from the history instead
    // of being waited for.
    if (completed)
        co_return co_await recoverCompletedCommand(turn);
    co_return co_await followRun(turn);
}

QCoro::Task<> OpenClawBackend::report(Turn &turn, BackendUpdate update)
{
    co_await turn.sink(std::move(update));
}

// Reports the thinking gathered so far as one tool update. It is called ahead of other updates, so
// that the thought appears before the text, tool or question it led to.
QCoro::Task<> OpenClawBackend::flushThinking(Turn &turn)
{
    if (auto thought = turn.state.flushThinking())
        co_await report(turn, BackendUpdate::tool(std::move(*thought)));
}

// Follows the run until it finishes. Each time the event stream ends early, it subscribes again,
// checks the history for an answer and syncs the questions, then goes on listening if the run is
// still in flight.
QCoro::Task<BackendResult> OpenClawBackend::followRun(Turn &turn)
{
    std::exception_ptr failure;
    try {
        for (;;) {
            if (!co_await consumeRunEvents(turn))
                co_return turn.result();
            // consumeRunEvents also returns true on cancellation, so this check keeps a cancelled
            // turn from subscribing again.
            turn.token.throwIfCancelled();
            // The stream ended under the run: subscribe again and see whether
            // it finished meanwhile.
            turn.events = co_await subscribeToSession(turn.sessionKey, turn.token);
            const bool found = co_await recoverRunFromHistory(turn);
            std::exception_ptr questions;
            try {
                // Question events sent while there was no subscription are lost, so the run's
                // questions are compared with the gateway's list.
                co_await syncRunQuestions(turn.sessionKey, turn.runID, turn.sink, turn.token);
            } catch (...) {
                questions = std::current_exception();
            }
            // Failing to sync matters only while the run goes on, as it might be waiting for an
            // answer the user never sees asked. Once the run's answer is found, that answer
            // stands.
            if (questions && !found) {
                turn.state.failure = describeError(questions);
                co_return turn.result();
            }
            if (found)
                co_return turn.result();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked after the catch block, because aborting the run has to be awaited. The gateway would
    // otherwise go on with a run that nobody follows; other failures leave the run alone.
    if (isCancellationOf(failure, turn.token)) {
        try {
            co_await abortRun(turn.sessionKey, turn.runID);
        } catch (...) {
            // Best effort: the turn ends with its cancellation either way.
            setAside(lcOpenClaw(), "Aborting the cancelled run");
        }
    }
    std::rethrow_exception(failure);
}

// Reads the answer of a command that finished at once, trying again because the history may lag
// behind the reply.
QCoro::Task<BackendResult> OpenClawBackend::recoverCompletedCommand(Turn &turn)
{
    for (int attempt = 0;; ++attempt) {
        bool found = false;
        try {
            found = co_await recoverRunFromHistory(turn);
        } catch (const ResponsesTransportError &error) {
            // Only a history without the answer is worth another try. A run still listed as in
            // flight gives false and is tried again in the same way.
            if (error.code() != historyRequiredCode)
                throw;
        }
        if (found)
            co_return turn.result();
        if (attempt + 1 >= commandHistoryReads)
            throw historyRequired();
        // The wait doubles with each attempt: one, two, then four times firstHistoryRetry. There
        // is none after the last read, which throws instead.
        co_await sleepFor(m_clock, firstHistoryRetry * (1 << attempt), turn.token);
    }
}

// Passes the run's events to the sink. It returns false when the run has ended, by its final
// message or a failure, and true when the stream ended first or the turn was cancelled.
QCoro::Task<bool> OpenClawBackend::consumeRunEvents(Turn &turn)
{
    for (;;) {
        std::optional<openclaw::Event> event;
        try {
            event = co_await turn.events.next(turn.token);
        } catch (...) {
            // An error in the stream is treated like its end: followRun then checks the token,
            // subscribes again and recovers from the history.
            co_return true;
        }
        if (!event || turn.token.isCancelled())
            co_return true;
        // Handled ahead of the run check below, because handleQuestionEvent goes by session. A
        // question of another run in the same session is therefore reported too.
        if (event->event == QStringLiteral("question.requested") || event->event == QStringLiteral("question.resolved")) {
            if (auto interaction = handleQuestionEvent(*event, turn.sessionKey)) {
                co_await flushThinking(turn);
                co_await report(turn, BackendUpdate::interaction(std::move(*interaction)));
            }
            continue;
        }
        if (!event->payload || !event->payload->isObject())
            continue;
        const QJsonObject payload = event->payload->toObject();
        // A session can have several runs, and the events of the others must not end up in this
        // turn's answer.
        if (openClawString(payload, QStringLiteral("runId")) != turn.runID)
            continue;
        if (event->event == QStringLiteral("chat")) {
            if (openClawString(payload, QStringLiteral("sessionKey")) != turn.sessionKey)
                continue;
            const QString state = openClawString(payload, QStringLiteral("state")).value_or(QString());
            if (state == QStringLiteral("delta")) {
                const QString delta = openClawString(payload, QStringLiteral("deltaText")).value_or(QString());
                // Once the "agent" events have delivered the text, these deltas would add the same
                // words a second time, so they are ignored for the rest of the turn.
                if (turn.state.hasAgentAssistantText)
                    continue;
                // With "replace" the delta is the whole text so far. After "Hel", a plain "lo"
                // gives "Hello", while a replacing "Bye" gives "Bye" and goes out as a full
                // answer.
                if (payload.value(QStringLiteral("replace")) == QJsonValue(true)) {
                    turn.state.text = delta;
                    co_await flushThinking(turn);
                    co_await report(turn, BackendUpdate::answer(delta));
                } else if (!delta.isEmpty()) {
                    turn.state.text += delta;
                    co_await flushThinking(turn);
                    co_await report(turn, BackendUpdate::delta(delta));
                }
            } else if (state == QStringLiteral("final")) {
                co_await finishRun(turn, payload);
                co_return false;
            } else if (state == QStringLiteral("aborted") || state == QStringLiteral("error")) {
                // The failure is put into the result and not thrown, so the text received so far
                // is returned with it.
                turn.state.failure = openClawString(payload, QStringLiteral("errorMessage"))
                                         .value_or(state == QStringLiteral("aborted") ? QStringLiteral("The run was cancelled.")
                                                                                      : QStringLiteral("OpenClaw failed the run."));
                co_await flushThinking(turn);
                co_return false;
            }
            continue;
        }
        if (event->event != QStringLiteral("agent"))
            continue;
        const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
        const QString stream = openClawString(payload, QStringLiteral("stream")).value_or(QString());
        if (stream == QStringLiteral("thinking")) {
            // The full thinking text can come under either name; it is handed over together with
            // the increment, and nothing is reported until the next flush.
            std::optional<QString> whole = openClawString(data, QStringLiteral("text"));
            if (!whole)
                whole = openClawString(data, QStringLiteral("thinking"));
            turn.state.addThinking(openClawString(data, QStringLiteral("delta")), whole);
        } else if (stream == QStringLiteral("assistant")) {
            const QString text = openClawString(data, QStringLiteral("text")).value_or(QString());
            co_await flushThinking(turn);
            // This fixed sentence stands for having no answer, so it is neither shown nor kept,
            // and chat deltas stay in use.
            if (!isBlank(text) && text != QStringLiteral("No response requested.")) {
                // These events carry the whole text each time, so it replaces what was there
                // instead of being added.
                turn.state.text = text;
                turn.state.hasAgentAssistantText = true;
                co_await report(turn, BackendUpdate::answer(text));
            }
        } else if (stream == QStringLiteral("tool")) {
            co_await flushThinking(turn);
            // A tool event that cannot be read is dropped, though the thinking before it has been
            // reported.
            if (auto tool = openClawLiveToolEvent(data, turn.runID))
                co_await report(turn, BackendUpdate::tool(std::move(*tool)));
        }
    }
}

// Settles the final text and files. The agent's final reply is preferred if it comes within the
// grace period; otherwise the message in the "final" event is used.
QCoro::Task<> OpenClawBackend::finishRun(Turn &turn, const QJsonObject &payload)
{
    co_await flushThinking(turn);
    const QJsonValue message = payload.value(QStringLiteral("message"));
    // If the final message has no text, the streamed text is the answer.
    const QString candidate = openClawMessageText(message).value_or(turn.state.text);
    std::optional<NembaFileMarkdown::RewrittenReply> chosen;
    if (turn.finalReply) {
        const TaskHandle<QJsonValue> pending = *turn.finalReply;
        // The timer runs alongside the wait below and ends it by cancelling the reply, so a
        // gateway that never sends one cannot hold up the turn for good.
        TaskHandle<> grace = startTask(
            [clock = &m_clock, pending](CancellationToken graceToken) { return cancelAfterGrace(clock, pending, graceToken); });
        std::optional<QJsonValue> reply;
        try {
            reply = co_await pending.result();
        } catch (...) {
            // Late, failed or cancelled: the "final" event's message stands.
            setAside(lcOpenClaw(), "Waiting for the run's final reply");
        }
        grace.cancel();
        if (reply) {
            if (auto read = co_await agentRunReply(*reply, turn.sessionKey)) {
                // A reply that brings only media keeps the text of the final event, so its files
                // do not cost the user the words.
                if (isBlank(read->text))
                    read->text = candidate;
                chosen = std::move(read);
            }
        }
    }
    if (!chosen) {
        // An absent message is passed on as no source at all, not as a JSON value that happens to
        // be empty.
        const std::optional<QJsonValue> source = message.isUndefined() ? std::nullopt : std::optional<QJsonValue>(message);
        OpenClawFileScope scope = co_await fileScope(turn.sessionKey);
        chosen = co_await openClawMessageMedia(candidate, source, turn.runID, std::move(scope));
    }
    turn.state.text = chosen->text;
    if (chosen->text != candidate)
        co_await report(turn, BackendUpdate::answer(chosen->text));
    for (const BackendFile &file : std::as_const(chosen->files))
        co_await report(turn, BackendUpdate::media(file));
}

// Reads text and media from the final reply of an agent run. It returns nothing if there is
// neither, and finishRun then falls back to the message of the final event.
QCoro::Task<std::optional<NembaFileMarkdown::RewrittenReply>> OpenClawBackend::agentRunReply(QJsonValue reply, QString sessionKey)
{
    const QJsonObject object = reply.toObject();
    const QJsonValue result = object.value(QStringLiteral("result"));
    QJsonArray payloads;
    // The payloads are taken from "result" if it has an array of them, otherwise from the reply
    // itself; a missing array reads as empty.
    if (result.isObject() && result.toObject().value(QStringLiteral("payloads")).isArray())
        payloads = result.toObject().value(QStringLiteral("payloads")).toArray();
    else
        payloads = object.value(QStringLiteral("payloads")).toArray();
    if (payloads.isEmpty())
        co_return std::nullopt;
    QStringList texts;
    QStringList references;
    for (const QJsonValue &payload : std::as_const(payloads)) {
        const auto text = openClawString(payload.toObject(), QStringLiteral("text"));
        if (text && !isBlank(*text))
            texts.append(*text);
        // Collected even from payloads without text, since a payload may hold nothing but media.
        references += openClawMediaReferences(payload);
    }
    QString text = texts.join(u'\n');
    // The placeholder sentence counts as no text, but only if it is the whole of the joined text.
    if (isBlank(text) || text == QStringLiteral("No response requested."))
        text.clear();
    if (text.isEmpty() && references.isEmpty())
        co_return std::nullopt;
    const OpenClawFileScope scope = co_await fileScope(sessionKey);
    // Images linked in the text come first, as this call may change the text; the rewriting below
    // then works on that text with the files of both sources.
    NembaFileMarkdown::RewrittenReply linked = co_await openClawTextImageFiles(text, scope);
    QList<BackendFile> files = co_await openClawReferenceFiles(references, scope);
    files += linked.files;
    NembaFileMarkdown::RewrittenReply rewritten = NembaFileMarkdown::rewriteImageLinks(linked.text, files, {});
    // A file can be both linked in the text and referenced as media, and should reach the user
    // once.
    rewritten.files = uniqueFilesByID(rewritten.files);
    co_return rewritten;
}

// Looks for the run's outcome in the session's history. It returns true once the answer has been
// reported, false while the run is still in flight, and throws historyRequired if the history
// shows neither.
QCoro::Task<bool> OpenClawBackend::recoverRunFromHistory(Turn &turn)
{
    const QJsonValue reply = co_await chatHistory(turn.sessionKey, turn.token);
    const QJsonObject history = reply.toObject();
    const QJsonValue inFlight = history.value(QStringLiteral("inFlightRun"));
    // Only this run's entry counts; another run in flight says nothing about whether this one has
    // finished.
    if (inFlight.isObject() && openClawString(inFlight.toObject(), QStringLiteral("runId")) == turn.runID) {
        if (const auto text = openClawString(inFlight.toObject(), QStringLiteral("text"))) {
            // The history's text replaces what was streamed, which may lack whatever was sent
            // while the stream was down.
            turn.state.text = *text;
            co_await report(turn, BackendUpdate::answer(*text));
        }
        co_return false;
    }
    // The streamed text is passed along so that an untagged message can still be recognised as
    // this run's answer.
    const std::optional<QJsonObject> message
        = assistantMessageOfRun(history.value(QStringLiteral("messages")).toArray(), turn.runID, turn.state.text);
    if (!message)
        throw historyRequired();
    const QString candidate = openClawMessageText(*message).value_or(turn.state.text);
    OpenClawFileScope scope = co_await fileScope(turn.sessionKey);
    const NembaFileMarkdown::RewrittenReply media
        = co_await openClawMessageMedia(candidate, QJsonValue(*message), turn.runID, std::move(scope));
    // Thinking gathered before the stream broke is still waiting here and belongs ahead of the
    // answer.
    co_await flushThinking(turn);
    turn.state.text = media.text;
    co_await report(turn, BackendUpdate::answer(media.text));
    for (const BackendFile &file : media.files)
        co_await report(turn, BackendUpdate::media(file));
    co_return true;
}

} // namespace nemba
