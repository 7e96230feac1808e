/*
 * Turns the queued events of one Hermes turn into updates and ends with a single BackendResult.
 * translate() starts a Translation, whose run() takes events in order, lets m_background observe
 * each one and hands it to handle(), which picks the step by type. Reasoning is held back and
 * flushed before reply text, cards and starting tools; tool entries stay in m_tools so progress
 * and sub-agents can amend them. An error ends the turn, as does a completed message unless it
 * only acknowledges or awaits background work. Running out of events throws.
 */
#include "HermesTUITurnSink.h"

#include "BackendError.h"
#include "HermesContent.h"
#include "HermesReplyStream.h"
#include "HermesTUIApprovals.h"
#include "HermesTUIBackgroundTurn.h"
#include "HermesTUIPayload.h"
#include "ToolText.h"

#include "foundation/async/Cancellation.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace nemba {

namespace {

// Passed to previewLine for both the title and the detail of a sub-agent.
constexpr qsizetype subagentPreviewLimit = 240;

// Never a type of Hermes's own: its events are dotted names.
const QString noticeType = QStringLiteral("nemba:notice");

// What Hermes asked for that Nemba cannot give (a password or a secret), as a line of the turn.
QString unanswerableRequestText(const QString &method, const QJsonObject &params)
{
    // Every method other than "sudo" is worded as a missing secret, so a new kind of request needs
    // a branch of its own here.
    if (method == QLatin1String("sudo")) {
        const QString command = hermesNonBlankString(params, "command").value_or(QString());
        if (command.isEmpty())
            return QStringLiteral("Hermes asked for a password Nemba cannot give (sudo), so it went on without one.");
        return QStringLiteral("Hermes asked for a password Nemba cannot give (sudo, to run “%1”), so it went on without "
                              "one. Run that command in a terminal yourself if it needs to.")
            .arg(previewLine(command, 120));
    }
    // Names the variable Hermes wanted, never a value; without a non-blank "env_var" the sentence
    // reads "(a secret)".
    const QString name = hermesNonBlankString(params, "env_var").value_or(QStringLiteral("a secret"));
    return QStringLiteral("Hermes asked for a password Nemba cannot give (%1), so it went on without it. Set it where "
                          "Hermes keeps its keys, then ask again.")
        .arg(previewLine(name, 80));
}

// Details of a tool event: the first present of "result", "args", "context";
// a string as it is, an object or array as indented JSON, anything else empty.
QString toolDetails(const QJsonObject &payload)
{
    // Order is priority, and presence alone decides: with "result" null and "args" an object, the
    // null "result" is taken and the details are empty, with no fall back to "args".
    for (const char *key : {"result", "args", "context"}) {
        const QString name = QLatin1String(key);
        if (!payload.contains(name))
            continue;
        const QJsonValue value = payload.value(name);
        QByteArray json;
        if (value.isString())
            return truncatedToolText(value.toString());
        if (value.isObject())
            json = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
        else if (value.isArray())
            json = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
        else
            return {};
        // Qt ends indented JSON with a newline, which would show as an empty last line.
        if (json.endsWith('\n'))
            json.chop(1);
        return truncatedToolText(QString::fromUtf8(json));
    }
    return {};
}

// Walks objects and arrays to any depth, because goals may sit on the call itself or inside a list
// of tasks. {"tasks": [{"goal": "A"}, {"goal": "B"}]} gives A and B. Blank goals are left out and
// repeated ones count once.
void collectGoals(const QJsonValue &value, QSet<QString> &goals)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (const auto goal = hermesNonBlankString(object, "goal"))
            goals.insert(*goal);
        for (const QJsonValue &member : object)
            collectGoals(member, goals);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectGoals(element, goals);
    }
}

// Goals named by a delegating call, used by owningTool() to tell parallel delegations apart.
// Arguments may come as an object or as JSON in a string; a string that does not parse stays a
// string, in which collectGoals() finds nothing, so the set is empty.
QSet<QString> delegationGoals(const QJsonObject &payload)
{
    QJsonValue args = payload.value(QLatin1String("args"));
    if (args.isString()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(args.toString().toUtf8(), &error);
        if (error.error == QJsonParseError::NoError)
            args = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    QSet<QString> goals;
    collectGoals(args, goals);
    return goals;
}

// Only the listed words mean failure or cancellation. A missing or unknown status counts as
// completed, so a new failure word must be added here to be shown as one.
BackendSubagent::Status finishedStatus(const QJsonObject &payload)
{
    const QString status = hermesString(payload, "status").value_or(QString());
    if (status == QLatin1String("failed") || status == QLatin1String("error") || status == QLatin1String("timeout"))
        return BackendSubagent::Status::failed;
    if (status == QLatin1String("cancelled") || status == QLatin1String("aborted") || status == QLatin1String("interrupted"))
        return BackendSubagent::Status::cancelled;
    return BackendSubagent::Status::completed;
}

// The line under a sub-agent's title, by event type. A tool event joins name and preview, as in
// "read_file · main.cpp". An empty result is meaningful: mergeSubagent() then keeps the line
// already shown.
QString subagentDetail(const QString &type, const QJsonObject &payload)
{
    if (type == QLatin1String("subagent.tool")) {
        const auto tool = hermesNonBlankString(payload, "tool_name");
        if (!tool)
            return {};
        const auto preview = hermesNonBlankString(payload, "tool_preview");
        return preview ? *tool + QStringLiteral(" \u00B7 ") + *preview : *tool;
    }
    if (type == QLatin1String("subagent.thinking") || type == QLatin1String("subagent.progress"))
        return hermesString(payload, "text").value_or(QString());
    if (type == QLatin1String("subagent.complete"))
        return hermesString(payload, "summary").value_or(hermesString(payload, "text").value_or(QString()));
    return {};
}

// An exact list rather than a prefix test, so another "subagent." event falls through handle()
// without effect.
bool isSubagentEvent(const QString &type)
{
    static const QSet<QString> types{QStringLiteral("subagent.spawn_requested"), QStringLiteral("subagent.start"),
                                     QStringLiteral("subagent.tool"),            QStringLiteral("subagent.thinking"),
                                     QStringLiteral("subagent.progress"),        QStringLiteral("subagent.complete")};
    return types.contains(type);
}

// What "session.info" reports; none when neither value is known.
std::optional<BackendSessionConfiguration> sessionConfiguration(const QJsonObject &payload)
{
    const auto provider = hermesString(payload, "provider");
    const auto model = hermesNonBlankString(payload, "model");
    // Stays unknown unless both provider and model are given, since neither names a choice by
    // itself. The unit separator between them keeps the pair splittable when a name holds slashes
    // or colons.
    BackendConfiguredValue modelValue;
    if (provider && !provider->trimmed().isEmpty() && model)
        modelValue = BackendConfiguredValue::known(*provider + QChar(0x1F) + *model);

    // A blank effort is treated as absent, so it is never reported as a known or overridden value.
    std::optional<QString> effort = hermesString(payload, "reasoning_effort");
    if (effort && effort->trimmed().isEmpty())
        effort.reset();
    const auto scope = hermesString(payload, "reasoning_scope");
    BackendConfiguredValue effortValue;
    // A stated scope decides alone: "session" needs an effort to count as an override, "profile"
    // is inherited even without one, and another scope leaves the effort unknown although a value
    // came with it.
    if (scope && !scope->trimmed().isEmpty()) {
        if (*scope == QLatin1String("session") && effort)
            effortValue = BackendConfiguredValue::overridden(*effort);
        else if (*scope == QLatin1String("profile"))
            effortValue = BackendConfiguredValue::inherited(effort);
    } else if (effort) {
        // Today's gateway names the effort without saying where it comes from.
        effortValue = BackendConfiguredValue::known(*effort);
    }
    if (modelValue.kind() == BackendConfiguredValue::Kind::unknown && effortValue.kind() == BackendConfiguredValue::Kind::unknown)
        return std::nullopt;
    return BackendSessionConfiguration{modelValue, effortValue};
}

// A tool event as the payload reports it; none without "tool_id" and "name".
// It keeps the sub-agents already shown under its id.
std::optional<BackendToolEvent> toolEventFrom(const QJsonObject &payload, bool completes,
                                              const QHash<QString, BackendToolEvent> &tools)
{
    const auto toolID = hermesString(payload, "tool_id");
    const auto name = hermesString(payload, "name");
    if (!toolID || !name)
        return std::nullopt;
    // The event is built anew each time and replaces the stored one, so the sub-agents have to be
    // carried over or they would vanish when the tool completes.
    QList<BackendSubagent> subagents;
    if (const auto existing = tools.constFind(*toolID); existing != tools.constEnd())
        subagents = existing->subagents;
    // Today's gateway gives a starting tool a "preview" (or "context"), no "summary".
    QString preview = hermesNonBlankString(payload, "summary").value_or(QString());
    // The first non-blank of "summary", "preview" and "context" becomes the preview, so a blank
    // summary does not hide the others.
    if (preview.isEmpty())
        preview = hermesNonBlankString(payload, "preview").value_or(hermesNonBlankString(payload, "context").value_or(QString()));
    return BackendToolEvent(*toolID, *name, truncatedToolText(preview),
                            toolDetails(payload), QString(), completes ? BackendToolStatus::complete : BackendToolStatus::working,
                            subagents);
}

// The sub-agent as this event reports it, before merging with what was shown.
struct SubagentReport
{
    QString id;
    QString title;
    QString agent;
    QString detail;
    BackendSubagent::Status status;
    // None when the event gives no usable index, which keeps it distinct from a real index of 0.
    std::optional<qint64> index;
};

// Reads one event with no regard to earlier ones. Texts it lacks come out empty, which
// mergeSubagent() takes as "no news". Only "subagent.complete" can give a status other than
// running.
SubagentReport subagentEntry(const QString &type, const QString &id, const QJsonObject &payload)
{
    SubagentReport report;
    report.id = id;
    report.title = previewLine(hermesString(payload, "goal").value_or(QString()), subagentPreviewLimit);
    report.agent = hermesString(payload, "model").value_or(QString());
    report.detail = previewLine(subagentDetail(type, payload), subagentPreviewLimit);
    report.status = type == QLatin1String("subagent.complete") ? finishedStatus(payload) : BackendSubagent::Status::running;
    report.index = exactJsonInteger(payload.value(QLatin1String("task_index")));
    return report;
}

// Blank texts keep what was shown, a finished sub-agent never runs again, and
// the list stays sorted by index, then id.
void mergeSubagent(QList<BackendSubagent> &subagents, const SubagentReport &report)
{
    const auto existing = std::find_if(subagents.begin(), subagents.end(),
                                       [&](const BackendSubagent &entry) { return entry.id == report.id; });
    // Taken before the list changes: append and sort can invalidate the iterator, so everything
    // read from the old entry is read before them.
    const bool hasExisting = existing != subagents.end();
    const auto kept = [&](const QString &fresh, QString BackendSubagent::*field) {
        if (isBlank(fresh) && hasExisting)
            return (*existing).*field;
        return fresh;
    };
    // Events can arrive late. If a sub-agent is stored as failed and a "subagent.progress"
    // follows, the status stays failed while a new detail text is still taken.
    BackendSubagent::Status status = report.status;
    if (status == BackendSubagent::Status::running && hasExisting && existing->status != BackendSubagent::Status::running)
        status = existing->status;
    // An event without an index keeps the old place; a new sub-agent without one starts at 0.
    qint64 index = report.index.value_or(hasExisting ? existing->index : 0);
    BackendSubagent entry(report.id, kept(report.title, &BackendSubagent::title), kept(report.agent, &BackendSubagent::agent),
                          kept(report.detail, &BackendSubagent::detail), status, index);
    if (hasExisting)
        *existing = entry;
    else
        subagents.append(entry);
    // The id breaks ties, so sub-agents that all lack an index still have a fixed order instead of
    // order of arrival: (1, "b"), (0, "c"), (0, "a") becomes a, c, b.
    std::stable_sort(subagents.begin(), subagents.end(), [](const BackendSubagent &a, const BackendSubagent &b) {
        if (a.index != b.index)
            return a.index < b.index;
        return a.id < b.id;
    });
}

} // namespace

// Builds an event for the sink's own queue, so that a notice takes its place among Hermes's
// events. The members "kind" and "text" must match what noticeLine() reads; the kind "error" is
// shown as failed.
HermesTUIEvent HermesTUITurnSink::notice(const QString &kind, const QString &text)
{
    const QJsonObject payload{{QStringLiteral("kind"), kind}, {QStringLiteral("text"), text}};
    return HermesTUIEvent{noticeType, QString(), QJsonDocument(payload).toJson(QJsonDocument::Compact)};
}

// An empty turn id is replaced by a fresh UUID, because the ids of thinking, notice, status and
// generating entries are all built from it and would otherwise be the same in two turns.
HermesTUITurnSink::HermesTUITurnSink(QString sessionID, QString turnID, QStringList mediaFolders, Callbacks callbacks,
                                     std::function<QDateTime()> now)
    : m_sessionID(std::move(sessionID))
    , m_turnID(turnID.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : std::move(turnID))
    , m_mediaFolders(std::move(mediaFolders))
    , m_callbacks(std::move(callbacks))
    , m_now(std::move(now))
{
}

// The working state of one translate() call.
class HermesTUITurnSink::Translation
{
public:
    explicit Translation(const HermesTUITurnSink &sink)
        : m_sink(sink)
    {
    }

    // Loops until handle() gives a result. The stream ending first means the reply was cut off,
    // which is reported as an unreachable bot and not as an empty success.
    QCoro::Task<BackendResult> run()
    {
        for (;;) {
            const std::optional<HermesTUIEvent> event = co_await m_sink.m_events.next();
            if (!event)
                throw BackendError::unreachable(QStringLiteral("The bot stopped before finishing this reply."));
            // Must come before handle(): it updates m_background with this very event, and
            // messageComplete() relies on both the returned observation and isBackground.
            const auto observation = m_background.observe(*event);
            if (auto result = co_await handle(*event, observation))
                co_return *result;
        }
    }

private:
    using Observation = HermesTUIBackgroundTurn::Observation;

    // Gives a result only when the turn is over; none means keep reading. Types that match no
    // branch are ignored, so new gateway events do no harm to the turn.
    QCoro::Task<std::optional<BackendResult>> handle(const HermesTUIEvent &event, Observation observation)
    {
        const QString &type = event.type;
        const QJsonObject payload = hermesPayloadObject(event.payload);
        // Tested first, so a gateway request is told apart by its form and never reaches the
        // comparisons with event names below.
        if (event.isRequest()) {
            co_await gatewayRequest(event, payload);
        } else if (type == QLatin1String("session.info")) {
            co_await sessionInfo(payload);
        } else if (type == QLatin1String("message.delta")) {
            // A null text closes the segment streamed so far: it was commentary.
            if (payload.value(QLatin1String("text")).isNull() && payload.contains(QLatin1String("text"))) {
                // Nothing is sent here. The break shows only if more text follows, when sendText()
                // puts a blank line before it.
                sealSegment();
                co_return std::nullopt;
            }
            const auto text = hermesString(payload, "text");
            if (!text || text->isEmpty())
                co_return std::nullopt;
            // Puts the thinking ahead of the text it led to; flushed later, it would be listed
            // after the answer.
            co_await flushReasoning();
            // The stream decides what part may be shown now. An empty return sends no update,
            // though the text has been taken in.
            const QString newPart = m_reply.append(*text);
            if (!newPart.isEmpty())
                co_await sendText(newPart);
        } else if (type == QLatin1String("message.interim")) {
            co_await interim(payload);
        } else if (type == QLatin1String("reasoning.delta")) {
            // Only gathered here. Many small pieces become one thinking entry at the next flush.
            if (const auto text = hermesString(payload, "text"))
                m_pendingReasoning += *text;
        } else if (type == QLatin1String("reasoning.available")) {
            // A whole block from a provider that does not stream it; streamed reasoning is not repeated.
            if (const auto text = hermesString(payload, "text"); text && isBlank(m_pendingReasoning))
                m_pendingReasoning = *text;
        } else if (type == QLatin1String("tool.generating")) {
            co_await flushReasoning();
            co_await generatingTool(payload);
        } else if (type == QLatin1String("tool.start") || type == QLatin1String("tool.complete")) {
            const bool completes = type == QLatin1String("tool.complete");
            // A completion does not flush, so reasoning that arrives while a tool runs is not
            // split in two by the tool's end.
            if (!completes)
                co_await flushReasoning();
            co_await toolEvent(payload, completes);
        } else if (type == QLatin1String("tool.progress")) {
            co_await toolProgress(payload);
        } else if (type == QLatin1String("status.update")) {
            co_await statusUpdate(payload);
        } else if (type == noticeType) {
            co_await noticeLine(payload);
        } else if (isSubagentEvent(type)) {
            co_await subagentEvent(type, payload);
        } else if (type == QLatin1String("clarify.request")) {
            co_await flushReasoning();
            if (auto request = HermesTUIClarify::request(payload, m_sink.m_turnID, m_sink.m_now())) {
                // Awaited before the card goes out, so the receiver of the callback knows the
                // request by the time the card can be answered. The approval branches keep the
                // same order.
                co_await m_sink.m_callbacks.clarifyRequest(*request);
                co_await send(BackendUpdate::interaction(request->interaction));
            }
        } else if (type == QLatin1String("approval.request")) {
            co_await flushReasoning();
            if (auto interaction = HermesTUIApprovals::approvalInteraction(payload, m_sink.m_turnID, m_sink.m_now())) {
                // The flag is false for an approval that came as an event and true in
                // gatewayRequest(), where a reply to the request itself is awaited.
                co_await m_sink.m_callbacks.approvalRequest(*interaction, false);
                co_await send(BackendUpdate::interaction(*interaction));
                co_await approvalShown(interaction->id);
            }
        } else if (type == QLatin1String("clarify.expire") || type == QLatin1String("request.cancel")) {
            // The older protocol names the request "request_id", today's "id".
            const char *member = type == QLatin1String("request.cancel") ? "id" : "request_id";
            // The callback returns the changed interaction, or none, in which case no card is
            // updated.
            if (const auto requestID = hermesNonBlankString(payload, member)) {
                if (auto expired = co_await m_sink.m_callbacks.requestExpired(*requestID))
                    co_await send(BackendUpdate::interaction(*expired));
            }
        } else if (type == QLatin1String("error")) {
            // Always ends the turn, since gatewayError() gives a result in every case.
            co_return co_await gatewayError(payload);
        } else if (type == QLatin1String("message.complete")) {
            co_return co_await messageComplete(payload, observation);
        }
        co_return std::nullopt;
    }

    // An "approval" or "clarify" the gateway asks and waits on; the request's
    // own id names the card.
    QCoro::Task<> gatewayRequest(const HermesTUIEvent &event, QJsonObject params)
    {
        // Runs for every request, so the reasoning behind it is listed before the card or the
        // notice.
        co_await flushReasoning();
        if (event.type == QLatin1String("sudo") || event.type == QLatin1String("secret")) {
            // Already declined by the connection: only the person is told.
            co_await notice(event.type, unanswerableRequestText(event.type, params), BackendToolStatus::complete,
                            event.requestKey());
            co_return;
        }
        // The approval's own id, which its acknowledgement names.
        const QString approvalID = hermesNonBlankString(params, "request_id").value_or(event.requestKey());
        // Has to follow the reading of approvalID, which it overwrites. With "request_id" "a7" and
        // request key "12", the card is built from 12, while approvalShown() still gets a7.
        params.insert(QStringLiteral("request_id"), event.requestKey());
        if (event.type == QLatin1String("clarify")) {
            if (auto request = HermesTUIClarify::request(params, m_sink.m_turnID, m_sink.m_now())) {
                request->viaRequest = true;
                co_await m_sink.m_callbacks.clarifyRequest(*request);
                co_await send(BackendUpdate::interaction(request->interaction));
            }
        } else if (event.type == QLatin1String("approval")) {
            if (auto interaction = HermesTUIApprovals::approvalInteraction(params, m_sink.m_turnID, m_sink.m_now())) {
                co_await m_sink.m_callbacks.approvalRequest(*interaction, true);
                co_await send(BackendUpdate::interaction(*interaction));
                co_await approvalShown(approvalID);
            }
        }
    }

    QCoro::Task<> approvalShown(const QString &approvalID)
    {
        // The one callback that may be left unset; the others are called without a test and must
        // be there.
        if (m_sink.m_callbacks.approvalShown)
            co_await m_sink.m_callbacks.approvalShown(approvalID);
    }

    // A line among the turn's activity; `key` keeps one line per thing it tells.
    QCoro::Task<> notice(const QString &kind, const QString &text, BackendToolStatus status, const QString &key)
    {
        // An id such as "t1:notice:sudo:12". The key separates notices of one kind within a turn,
        // and the turn id separates turns.
        co_await send(BackendUpdate::tool(BackendToolEvent(m_sink.m_turnID + QStringLiteral(":notice:") + kind + u':' + key,
                                                           kind, truncatedToolText(text), QString(), QString(), status)));
    }

    QCoro::Task<> noticeLine(const QJsonObject &payload)
    {
        const QString kind = hermesNonBlankString(payload, "kind").value_or(QStringLiteral("notice"));
        const QString text = hermesString(payload, "text").value_or(QString());
        // The running number serves as the key, so two notices with the same text remain two
        // lines.
        ++m_noticeCount;
        co_await notice(kind, text, kind == QLatin1String("error") ? BackendToolStatus::failed : BackendToolStatus::complete,
                        QString::number(m_noticeCount));
    }

    // Reply text as it streams: a segment after a sealed one starts a paragraph of its own.
    QCoro::Task<> sendText(QString text)
    {
        // Needs both flags: a break before the very first text would open the reply with blank
        // lines. "Looking." sealed and followed by "Done." sends "\n\nDone.".
        if (m_segmentSealed && m_streamedText)
            text.prepend(QStringLiteral("\n\n"));
        m_segmentSealed = false;
        m_streamedText = true;
        co_await send(BackendUpdate::delta(text));
    }

    void sealSegment()
    {
        // An empty segment is not sealed, so a null text that closes nothing does not cause a
        // paragraph break. The reset below happens either way and leaves the answer to hold the
        // next segment only.
        if (!m_reply.answer().isEmpty())
            m_segmentSealed = true;
        m_reply.reset();
    }

    // Commentary between tools, sealed as a segment; shown when it was not streamed.
    QCoro::Task<> interim(const QJsonObject &payload)
    {
        // Only a real JSON true counts; a missing member or another type means the text still has
        // to be shown.
        const bool streamed = payload.value(QLatin1String("already_streamed")) == QJsonValue(true);
        const auto text = hermesNonBlankString(payload, "text");
        // Drops the commentary from the answer, so that messageComplete() does not take it as part
        // of the final reply.
        m_reply.reset();
        if (!streamed && text) {
            co_await flushReasoning();
            co_await sendText(HermesReplyStream::cleanedStreamingText(*text));
        }
        // Set after sendText(), which clears the flag. Taking m_streamedText instead of true
        // leaves the flag off when nothing has been shown yet, so the first real text gets no
        // break.
        if (text || streamed)
            m_segmentSealed = m_streamedText;
    }

    // The model writes a tool call; today's gateway names no id yet, so the
    // entry gets one of its own that the call's start takes over.
    QCoro::Task<> generatingTool(const QJsonObject &payload)
    {
        // With an id there is nothing to invent, and the event is handled as an ordinary start.
        if (hermesNonBlankString(payload, "tool_id")) {
            co_await toolEvent(payload, false);
            co_return;
        }
        const auto name = hermesNonBlankString(payload, "name");
        // One waiting entry per tool name: repeated events for "read_file" add nothing until a
        // start has taken the entry over.
        if (!name || m_generating.contains(*name))
            co_return;
        const QString id = m_sink.m_turnID + QStringLiteral(":generating:") + QString::number(++m_generatingCount);
        // Both maps are needed: m_generating lets toolEvent() find the entry by name, and m_tools
        // holds it under the id that was shown, such as "t1:generating:1".
        m_generating.insert(*name, id);
        const BackendToolEvent event(id, *name, QString(), QString(), QString(), BackendToolStatus::working);
        m_tools.insert(id, event);
        co_await send(BackendUpdate::tool(event));
    }

    QCoro::Task<> toolProgress(const QJsonObject &payload)
    {
        const auto toolID = hermesNonBlankString(payload, "tool_id");
        if (!toolID)
            co_return;
        // Progress carries the gateway's id, while the entry may be stored under a generated one,
        // so the alias is looked up first. Late progress for a finished tool is dropped and cannot
        // overwrite its preview.
        const auto tool = m_tools.find(m_toolAliases.value(*toolID, *toolID));
        if (tool == m_tools.end() || tool->status != BackendToolStatus::working)
            co_return;
        // Message and percent are each optional: "Copying" with 40 gives "Copying (40%)", 40 alone
        // gives "40%", and with neither the entry is left as it was.
        QString line = hermesNonBlankString(payload, "message").value_or(QString());
        const std::optional<qint64> percent = exactJsonInteger(payload.value(QLatin1String("percent")));
        if (percent)
            line = line.isEmpty() ? QStringLiteral("%1%").arg(*percent) : QStringLiteral("%1 (%2%)").arg(line).arg(*percent);
        if (line.isEmpty())
            co_return;
        // Changes the stored entry in place, so a later sub-agent update of this tool sends the
        // same progress line again.
        tool->preview = truncatedToolText(line);
        co_await send(BackendUpdate::tool(*tool));
    }

    // A passing state of the session ("compacting" and the like), one entry per kind.
    QCoro::Task<> statusUpdate(const QJsonObject &payload)
    {
        const auto text = hermesNonBlankString(payload, "text");
        if (!text)
            co_return;
        const QString kind = hermesNonBlankString(payload, "kind").value_or(QStringLiteral("status"));
        co_await flushReasoning();
        // The id ends in the kind and has no counter, so repeated "compacting" updates share one
        // entry, "t1:status:compacting".
        co_await send(BackendUpdate::tool(BackendToolEvent(m_sink.m_turnID + QStringLiteral(":status:") + kind, kind,
                                                           truncatedToolText(*text), QString(), QString(),
                                                           BackendToolStatus::complete)));
    }

    // The gateway's "error" during a turn: no "message.complete" follows it.
    QCoro::Task<std::optional<BackendResult>> gatewayError(const QJsonObject &payload)
    {
        // What was streamed before the error is kept as the reply text, beside the failure. It is
        // cleaned here because this path does not go through resolveReplyMedia().
        co_await flushReasoning();
        BackendResult result;
        result.text = HermesReplyStream::cleanedStreamingText(m_reply.answer());
        result.reportedFailure = hermesNonBlankString(payload, "message").value_or(QStringLiteral("Hermes reported an error."));
        result.finishedAt = m_sink.m_now();
        co_return result;
    }

    // All updates leave through here, and each is awaited, so the next event is not read before
    // the receiver has taken the last update.
    QCoro::Task<> send(BackendUpdate update) { co_await m_sink.m_callbacks.update(std::move(update)); }

    QCoro::Task<> flushReasoning()
    {
        // Emptied before the first suspension, so the same block cannot be sent twice. Blank
        // reasoning is discarded too, without using up a number.
        const QString reasoning = std::exchange(m_pendingReasoning, QString());
        if (isBlank(reasoning))
            co_return;
        // Gives each block an id of its own, as in "t1:thinking:1", so a later block does not
        // replace an earlier one.
        ++m_thinkingCount;
        co_await send(BackendUpdate::tool(BackendToolEvent(m_sink.m_turnID + QStringLiteral(":thinking:") + QString::number(m_thinkingCount),
                                                           QStringLiteral("_thinking"), truncatedToolText(reasoning), QString(),
                                                           QString(), BackendToolStatus::thinking)));
    }

    QCoro::Task<> sessionInfo(const QJsonObject &payload)
    {
        if (const auto configuration = sessionConfiguration(payload))
            co_await send(BackendUpdate::sessionConfiguration(*configuration));
    }

    // Takes the payload by value because the tool id may be rewritten. Everything stored below
    // uses the shown id, whichever id the gateway sent.
    QCoro::Task<> toolEvent(QJsonObject payload, bool completes)
    {
        if (const auto toolID = hermesNonBlankString(payload, "tool_id")) {
            const auto name = hermesString(payload, "name");
            // The first start of a tool takes over the entry made while its call was written:
            // "read_file" with id "c9" becomes an alias of "t1:generating:1". take() frees the
            // name for the next call. A repeated start already has its alias and must not take an
            // entry waiting for another call.
            if (!completes && name && m_generating.contains(*name) && !m_toolAliases.contains(*toolID))
                m_toolAliases.insert(*toolID, m_generating.take(*name));
            // Applies to completions as well, so the end of "c9" updates the entry that its start
            // took over instead of adding a second one.
            if (const auto alias = m_toolAliases.constFind(*toolID); alias != m_toolAliases.constEnd())
                payload.insert(QStringLiteral("tool_id"), *alias);
        }
        const std::optional<BackendToolEvent> built = toolEventFrom(payload, completes, m_tools);
        if (!built)
            co_return;
        const BackendToolEvent &event = *built;
        const QString *toolID = &event.id;
        const QString *name = &event.name;
        // Stored before sending, since progress and sub-agent events look the tool up here and are
        // dropped when it is absent.
        m_tools.insert(*toolID, event);
        const QString lowered = name->toLower();
        if (lowered == QLatin1String("task") || lowered == QLatin1String("delegate_task")) {
            if (completes) {
                // A finished delegation no longer competes for new sub-agents. Those already
                // assigned keep their owner in m_subagentOwners and can still report.
                m_openDelegations.remove(*toolID);
            } else {
                // Adds to the set instead of replacing it, as a call may be announced first
                // without arguments and started later with them. An empty set still marks the
                // delegation as open.
                m_openDelegations[*toolID].unite(delegationGoals(payload));
            }
        }
        co_await send(BackendUpdate::tool(event));
    }

    // Finds the tool entry a sub-agent belongs under, going from certain to weaker signs: its
    // earlier owner, the owner of its delegation id, the only open delegation, then its goal. None
    // means the event is not shown, which is preferred to a wrong place.
    std::optional<QString> owningTool(const QString &subagentID, const std::optional<QString> &delegationID,
                                      const QJsonObject &payload) const
    {
        if (const auto owner = m_subagentOwners.constFind(subagentID); owner != m_subagentOwners.constEnd())
            return *owner;
        if (delegationID) {
            if (const auto owner = m_delegationOwners.constFind(*delegationID); owner != m_delegationOwners.constEnd())
                return *owner;
        }
        // With a single candidate the goal is not compared, so a sub-agent whose goal is worded
        // differently from the call still finds its tool.
        if (m_openDelegations.size() == 1)
            return m_openDelegations.constBegin().key();
        if (const auto goal = hermesNonBlankString(payload, "goal")) {
            std::optional<QString> match;
            for (auto it = m_openDelegations.constBegin(); it != m_openDelegations.constEnd(); ++it) {
                if (!it->contains(*goal))
                    continue;
                // A goal named by two open delegations cannot decide. With goals {A, B} and {B,
                // C}, a sub-agent with goal A goes to the first, and one with goal B to neither.
                if (match)
                    return std::nullopt;
                match = it.key();
            }
            return match;
        }
        return std::nullopt;
    }

    QCoro::Task<> subagentEvent(const QString &type, const QJsonObject &payload)
    {
        const auto subagentID = hermesNonBlankString(payload, "subagent_id");
        if (!subagentID)
            co_return;
        // A sub-agent started by one already shown is left out, so the list under a tool holds one
        // level only.
        if (const auto parent = hermesString(payload, "parent_id"); parent && m_subagentOwners.contains(*parent))
            co_return;
        const auto delegationID = hermesNonBlankString(payload, "delegation_id");
        const auto toolID = owningTool(*subagentID, delegationID, payload);
        if (!toolID)
            co_return;
        const auto tool = m_tools.find(*toolID);
        if (tool == m_tools.end())
            co_return;
        // Remembered once the tool is known to exist, so later sub-agents of this delegation are
        // placed even when several are open or the tool has completed.
        if (delegationID)
            m_delegationOwners.insert(*delegationID, *toolID);

        // Works on the entry inside m_tools, from which toolEventFrom() later copies the list when
        // the tool reports again.
        mergeSubagent(tool->subagents, subagentEntry(type, *subagentID, payload));
        m_subagentOwners.insert(*subagentID, *toolID);
        co_await send(BackendUpdate::tool(*tool));
    }

    // Settles one "message.complete". A plain turn ends here, but a background turn may see
    // several, of which each but the last returns none and leaves run() reading.
    QCoro::Task<std::optional<BackendResult>> messageComplete(const QJsonObject &payload, Observation observation)
    {
        co_await flushReasoning();
        const auto text = hermesString(payload, "text");
        const auto status = hermesString(payload, "status");
        // This message only confirms that background work was started; its text is not a result,
        // so the reply is emptied and the turn goes on.
        if (observation == Observation::dispatchAcknowledged) {
            m_reply.reset();
            co_return std::nullopt;
        }
        // Stopped by Hermes itself (a stop Nemba asked for ends the turn before this comes).
        if (status && *status == QLatin1String("interrupted") && !m_background.isBackground)
            throw CancellationError();
        const bool failed = status && *status == QLatin1String("error");
        // The streamed answer goes to the media resolution uncleaned, so the
        // files it names are still found and its image links re-pointed.
        // After commentary segments it holds the last segment only, as "text" does.
        QString replyText = m_reply.answer();
        // The final text wins over the streamed one when it is not blank. On failure the streamed
        // text stands, because "text" may hold the error message.
        if (!failed && text && !isBlank(*text))
            replyText = *text;
        // Today's gateway gives a failure's cause in "error"; "text" may then be the partial reply.
        std::optional<QString> reportedFailure;
        // The cause goes in reportedFailure and the partial answer in replyText, so the person
        // sees both without one repeating the other.
        if (failed) {
            if (const auto cause = hermesNonBlankString(payload, "error"))
                reportedFailure = *cause;
            else if (text && !isBlank(*text))
                reportedFailure = *text;
            // Without a streamed reply the partial text stands, unless it only restates the cause.
            const auto cause = hermesNonBlankString(payload, "error");
            // For the cause "rate limit", the text "Error: rate limit" is not used as a reply,
            // while "Half an answer" is, provided nothing was streamed.
            if (cause && text && !isBlank(*text) && isBlank(replyText) && *text != QStringLiteral("Error: ") + *cause)
                replyText = *text;
        }
        // Files the turn delivered beside its text resolve like the ones it names.
        for (const QJsonValue &attachment : payload.value(QLatin1String("attachments")).toArray()) {
            // An attachment is either a plain path or an object with "path"; anything else gives
            // an empty path and is skipped below.
            QString path = attachment.isString() ? attachment.toString()
                                                 : hermesString(attachment.toObject(), "path").value_or(QString());
            path = path.trimmed();
            // Each path becomes a line of its own, such as "\nMEDIA:/tmp/a.png", so a path with a
            // line break would not stay in one piece and is left out.
            if (!path.isEmpty() && !path.contains(u'\n'))
                replyText += QStringLiteral("\nMEDIA:") + path;
        }

        // Runs after the attachments were added, so one pass finds both kinds of files and gives
        // back the text to show.
        const ResolvedReply resolved =
            co_await resolveReplyMedia(replyText, m_sink.m_sessionID, m_sentMedia, m_sink.m_mediaFolders);
        for (const BackendFile &file : resolved.files) {
            // Guards against a file named twice in one reply, and against one sent with an earlier
            // message of the same background turn.
            if (m_sentMedia.contains(file.id))
                continue;
            m_sentMedia.insert(file.id);
            co_await send(BackendUpdate::media(file));
        }

        QString resultText = resolved.text;
        // Texts of a background turn are gathered over its messages, without blanks or exact
        // repeats, and joined by blank lines at the end. "A", "B", "A" gives "A" and "B".
        if (m_background.isBackground) {
            if (!isBlank(resolved.text) && !m_resultTexts.contains(resolved.text))
                m_resultTexts.append(resolved.text);
            // More results are due: the text is stored but not returned, and the reply is reset so
            // the next message starts from nothing.
            if (observation == Observation::awaitingResults) {
                m_reply.reset();
                co_return std::nullopt;
            }
            resultText = m_resultTexts.join(QStringLiteral("\n\n"));
        }
        BackendResult result;
        result.text = resultText;
        result.reportedFailure = reportedFailure;
        result.finishedAt = m_sink.m_now();
        co_return result;
    }

    // Held by reference, so the sink must outlive the running translate() call.
    const HermesTUITurnSink &m_sink;
    HermesReplyStream m_reply;
    // Reasoning received but not yet shown; emptied by flushReasoning().
    QString m_pendingReasoning;
    qint64 m_thinkingCount = 0;
    qint64 m_noticeCount = 0;
    // Tools by the id they are shown under, each in its latest state.
    QHash<QString, BackendToolEvent> m_tools;
    // Sub-agent id to the shown id of its tool. Entries stay for the whole turn, which keeps late
    // events with the same tool.
    QHash<QString, QString> m_subagentOwners;
    QHash<QString, QString> m_delegationOwners;
    // Delegating tools that have not completed, each with the goals its call named.
    QHash<QString, QSet<QString>> m_openDelegations;
    // Ids of files already sent, kept across all messages of the turn.
    QSet<QString> m_sentMedia;
    QStringList m_resultTexts;
    // A segment was sealed since the last streamed text, and text was streamed at all.
    bool m_segmentSealed = false;
    bool m_streamedText = false;
    // Tools the model is writing, by name, under ids of their own; the gateway's
    // id of each once it started.
    QHash<QString, QString> m_generating;
    QHash<QString, QString> m_toolAliases;
    qint64 m_generatingCount = 0;
    HermesTUIBackgroundTurn m_background;
};

// The Translation lives in this coroutine's frame, so each call starts with empty state while
// reading from the sink's one event queue.
QCoro::Task<BackendResult> HermesTUITurnSink::translate()
{
    Translation translation(*this);
    co_return co_await translation.run();
}

} // namespace nemba
