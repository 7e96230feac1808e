/*
 * Runs one omp turn as a single coroutine that reads frames from a channel until one of them
 * yields a result. Each frame is sorted first by kind and then, for session events, by type; a
 * step returns none to go on or a result to stop. Text and tool calls gathered so far live in a
 * state object owned by the loop and lent to each step. Updates are awaited on the way, so they go
 * out in frame order. The session's provider and model are the only members that change from
 * outside the loop, and a mutex guards them.
 */
#include "OmpTurnSink.h"

#include "OmpTurnReading.h"

#include "BackendError.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcOmp)

struct OmpTurnSink::TurnState
{
    // Joined from the text deltas. It is the answer when "agent_end" brings no usable one, and the
    // partial text of a refused prompt.
    QString replyText;
    // Kept apart from the reply, because it is the result only when the prompt was handled without
    // the agent.
    QString commandOutput;
    // The latest event of each tool call, with its sub-agents.
    QHash<QString, BackendToolEvent> toolEvents;
};

namespace {

// A result without a reported failure is a normal end. The time is taken here, when the ending
// frame is handled, not from the frame.
BackendResult finished(QString text, std::optional<QString> reportedFailure = std::nullopt)
{
    return {std::move(text), std::move(reportedFailure), QDateTime::currentDateTimeUtc()};
}

// The event line as an object; anything else reads as an empty one.
QJsonObject eventObject(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Messages of other roles also start and end, but only the assistant's stand for a model call;
// none makes the caller skip the event.
std::optional<QJsonObject> assistantMessage(const QJsonObject &event)
{
    const QJsonValue message = event.value(QLatin1StringView("message"));
    if (!message.isObject())
        return std::nullopt;
    QJsonObject object = message.toObject();
    const QJsonValue role = object.value(QLatin1StringView("role"));
    if (!role.isString() || role.toString() != QLatin1StringView("assistant"))
        return std::nullopt;
    return object;
}

} // namespace

OmpTurnSink::OmpTurnSink(Update update, UIRequest uiRequest, UICancelled uiCancelled, std::optional<QString> provider,
                         std::optional<QString> model)
    : m_update(std::move(update))
    , m_uiRequest(std::move(uiRequest))
    , m_uiCancelled(std::move(uiCancelled))
    , m_provider(std::move(provider))
    , m_model(std::move(model))
{
}

void OmpTurnSink::setModel(std::optional<QString> provider, std::optional<QString> model)
{
    // One lock covers both assignments, so modelCall() cannot read the new provider beside the old
    // model.
    std::lock_guard lock(m_lock);
    m_provider = std::move(provider);
    m_model = std::move(model);
}

QCoro::Task<BackendResult> OmpTurnSink::run()
{
    // Lives in this coroutine's frame. The references handed to take() and takeEvent() stay valid
    // across their suspensions because each call is awaited before the loop moves on.
    TurnState state;
    for (;;) {
        // Declared outside the try so that a failed read leaves it empty and ends in the same
        // throw as a channel that simply finished.
        std::optional<OmpRpcFrame> frame;
        try {
            frame = co_await m_frames.next();
        } catch (...) {
            // Finished with an error: the turn stopped all the same.
            setAside(lcOmp(), "Reading the turn's next frame");
        }
        if (!frame)
            throw BackendError::unreachable(QStringLiteral("The bot stopped before finishing this reply."));
        if (auto result = co_await take(*frame, state))
            co_return *std::move(result);
    }
}

QCoro::Task<std::optional<BackendResult>> OmpTurnSink::take(const OmpRpcFrame &frame, TurnState &state)
{
    switch (frame.kind()) {
    case OmpRpcFrame::Kind::response: {
        // Only a refused "prompt" ends the turn, as a result that carries the failure and the text
        // so far. A failed reply to another command and every successful reply let it go on.
        const OmpRpcResponse &response = *frame.asResponse();
        if (!response.success && response.command == QLatin1StringView("prompt")) {
            co_return finished(state.replyText,
                               response.error.value_or(QStringLiteral("omp refused %1.").arg(response.command)));
        }
        break;
    }
    case OmpRpcFrame::Kind::promptResult:
        // When the agent was invoked, this frame ends nothing; the "agent_end" event does.
        if (!frame.asPromptResult()->agentInvoked)
            co_return finished(state.commandOutput);
        break;
    case OmpRpcFrame::Kind::uiRequest: {
        const OmpUIRequest &request = *frame.asUIRequest();
        std::optional<BackendInteraction> interaction;
        // A withdrawal names the earlier question in "targetId"; without one, the frame's own id
        // is used.
        if (request.method == QLatin1StringView("cancel"))
            interaction = co_await m_uiCancelled(request.targetId.value_or(request.id));
        else
            interaction = co_await m_uiRequest(request);
        // None means there is nothing to show, so no update goes out.
        if (interaction)
            co_await m_update(BackendUpdate::interaction(*interaction));
        break;
    }
    case OmpRpcFrame::Kind::event:
        co_return co_await takeEvent(*frame.asEvent(), state);
    // Spelled out rather than left to a default, so that a compiler can warn when a new kind is
    // not handled here.
    case OmpRpcFrame::Kind::ready:
    case OmpRpcFrame::Kind::availableCommands:
    case OmpRpcFrame::Kind::chunk:
    case OmpRpcFrame::Kind::malformedChunk:
    case OmpRpcFrame::Kind::ignored:
        break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<BackendResult>> OmpTurnSink::takeEvent(const OmpSessionEvent &event, TurnState &state)
{
    // A line that does not parse gives an empty object. Most branches then find no members and do
    // nothing, but "agent_end" still ends the turn, with the text collected so far.
    const QJsonObject object = eventObject(event.payload);
    const QString &type = event.type;

    if (type == QLatin1StringView("message_update")) {
        const QJsonObject update = object.value(QLatin1StringView("assistantMessageEvent")).toObject();
        const QJsonValue delta = update.value(QLatin1StringView("delta"));
        if (update.value(QLatin1StringView("type")).toString() == QLatin1StringView("text_delta") && delta.isString()
            && !delta.toString().isEmpty()) {
            // The same piece is both stored and sent on: "Hel" and "lo" go out as two updates and
            // leave "Hello" as the fallback answer.
            state.replyText += delta.toString();
            co_await m_update(BackendUpdate::delta(delta.toString()));
        }
    } else if (type == QLatin1StringView("message_start")) {
        if (const auto message = assistantMessage(object))
            co_await m_update(BackendUpdate::modelCall(modelCall(BackendModelCall::Phase::started(), *message)));
    } else if (type == QLatin1StringView("message_end")) {
        if (const auto message = assistantMessage(object)) {
            // A missing stop reason or usage does not hold back the completed phase; each is
            // passed on as none.
            const QJsonValue stopReason = message->value(QLatin1StringView("stopReason"));
            const auto phase = BackendModelCall::Phase::completed(
                stopReason.isString() ? std::optional(stopReason.toString()) : std::nullopt,
                ompTokenUsage(message->value(QLatin1StringView("usage"))));
            co_await m_update(BackendUpdate::modelCall(modelCall(phase, *message)));
        }
    } else if (type == QLatin1StringView("tool_execution_start") || type == QLatin1StringView("tool_execution_update")
               || type == QLatin1StringView("tool_execution_end")) {
        // Start and update events both count as working. An end is a failure only when "isError"
        // is the boolean true; a missing member or the string "true" counts as complete.
        BackendToolStatus status = BackendToolStatus::working;
        if (type == QLatin1StringView("tool_execution_end")) {
            const QJsonValue isError = object.value(QLatin1StringView("isError"));
            status = isError.isBool() && isError.toBool() ? BackendToolStatus::failed : BackendToolStatus::complete;
        }
        const QString id = object.value(QLatin1StringView("toolCallId")).toString();
        // The new event replaces the stored one, so the sub-agents already known are carried over;
        // without this each tool update would wipe them.
        const auto known = state.toolEvents.constFind(id);
        auto tool = ompToolEvent(object, status,
                                 known == state.toolEvents.constEnd() ? QList<BackendSubagent>() : known->subagents);
        if (tool) {
            // Stored before the next line moves the event away. An event without a usable id never
            // gets here, so it is neither kept nor sent.
            state.toolEvents.insert(tool->id, *tool);
            co_await m_update(BackendUpdate::tool(*std::move(tool)));
        }
    } else if (type == QLatin1StringView("subagent_progress") || type == QLatin1StringView("subagent_lifecycle")) {
        const QJsonObject payload = object.value(QLatin1StringView("payload")).toObject();
        const QJsonValue parent = payload.value(QLatin1StringView("parentToolCallId"));
        // A sub-agent is shown only inside its parent tool call. One whose parent is missing or
        // has not been seen yet is dropped, not held for later.
        const auto tool = parent.isString() ? state.toolEvents.find(parent.toString()) : state.toolEvents.end();
        if (tool != state.toolEvents.end()) {
            if (const auto subagent = ompSubagent(payload, type == QLatin1StringView("subagent_progress"))) {
                // Merges into the stored event itself, so the next event of this call starts from
                // the updated list. The whole tool event is then sent again with its last known
                // status.
                mergeOmpSubagent(*subagent, tool->subagents);
                co_await m_update(BackendUpdate::tool(*tool));
            }
        }
    } else if (type == QLatin1StringView("command_output")) {
        // "text" is read only when "output" is not a string; an empty "output" does not fall back
        // to it.
        QJsonValue output = object.value(QLatin1StringView("output"));
        if (!output.isString())
            output = object.value(QLatin1StringView("text"));
        if (output.isString() && !output.toString().isEmpty()) {
            state.commandOutput += output.toString();
            // Shown live like reply text, though it never enters the fallback answer for
            // "agent_end".
            co_await m_update(BackendUpdate::delta(output.toString()));
        }
    } else if (type == QLatin1StringView("config_update")) {
        if (auto configuration = ompSessionConfiguration(object))
            co_await m_update(BackendUpdate::sessionConfiguration(*std::move(configuration)));
    } else if (type == QLatin1StringView("agent_end")) {
        // Only an explicit false keeps the turn going; a missing or non-boolean member counts as
        // terminal.
        const QJsonValue terminal = object.value(QLatin1StringView("isTerminal"));
        if (!terminal.isBool() || terminal.toBool()) {
            // A blank answer counts as none, so the streamed text is used instead.
            const auto answer = nonBlank(ompFinalAnswer(object.value(QLatin1StringView("messages"))));
            co_return finished(answer.value_or(state.replyText));
        }
    }
    co_return std::nullopt;
}

// Both phases of a message use this, so the start and the end of a call are labelled by the same
// rules. The session's names are copied under the lock, which is released before the record is
// built.
BackendModelCall OmpTurnSink::modelCall(BackendModelCall::Phase phase, const QJsonObject &message) const
{
    std::optional<QString> provider;
    std::optional<QString> model;
    {
        std::lock_guard lock(m_lock);
        provider = m_provider;
        model = m_model;
    }
    BackendModelCall call;
    call.phase = std::move(phase);
    // What the message names wins over the session, for each member on its own: a message with a
    // model but no provider is paired with the session's provider. A blank or non-string member
    // counts as missing.
    const auto own = [&message](QLatin1StringView key) { return nonBlank(message.value(key).toString()); };
    call.provider = own(QLatin1StringView("provider"));
    if (!call.provider)
        call.provider = provider;
    call.model = own(QLatin1StringView("model"));
    if (!call.model)
        call.model = model;
    return call;
}

} // namespace nemba
