/*
 * Turns the events of an agent turn into a tree of crash reporter spans. startTrace opens the root
 * transaction and hands it to a TelemetryTurnTrace, which hangs tool and chat spans under it as
 * recordTool and recordModelCall report progress. Open tool spans are kept by event id, while at
 * most one chat span is open at a time. Token counts go onto the chat span and into m_usage, which
 * finish writes onto the root after closing whatever is still open, so finish has to come last.
 */
#include "TelemetryTurnTracing.h"

#include <limits>

namespace nemba {

namespace {

const QString origin = QStringLiteral("manual.gen_ai");
// Keys used on more than one kind of span are spelled once here, so the root and its children
// cannot drift apart.
const QString operationName = QStringLiteral("gen_ai.operation.name");
const QString agentNameKey = QStringLiteral("gen_ai.agent.name");
const QString conversationKey = QStringLiteral("gen_ai.conversation.id");
const QString responseModelKey = QStringLiteral("gen_ai.response.model");
const QString onDeviceModel = QStringLiteral("apple-intelligence-on-device");

// Totals stop at the ends of their range rather than wrapping.
void addTo(qint64 &total, qint64 count)
{
    // The builtin stores the wrapped sum in total even when it reports overflow, so total is
    // overwritten here. The sign of count tells which end was passed: a total at the qint64
    // maximum plus 5 stays at the maximum.
    if (__builtin_add_overflow(total, count, &total))
        total = count > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

// Keeps a reference, not a copy, so the client must outlive this object.
TelemetryTurnTracing::TelemetryTurnTracing(CrashReportClient &client)
    : m_client(client)
{
}

std::shared_ptr<CrashReportSpan> TelemetryTurnTracing::startRoot(const QString &agentName, const QString &conversationID)
{
    std::shared_ptr<CrashReportSpan> root =
        m_client.startTransaction(QStringLiteral("invoke_agent ") + agentName, QStringLiteral("gen_ai.invoke_agent"));
    root->setOrigin(origin);
    root->setData(operationName, QStringLiteral("invoke_agent"));
    root->setData(agentNameKey, agentName);
    root->setData(conversationKey, conversationID);
    return root;
}

std::shared_ptr<BackendTurnTrace> TelemetryTurnTracing::startTrace(const QString &agentName, const QString &conversationID)
{
    return std::make_shared<TelemetryTurnTrace>(startRoot(agentName, conversationID), agentName, conversationID);
}

// Gives the bare root with no TelemetryTurnTrace around it: no usage is summed and no child is
// closed for the caller, who also has to finish the span.
std::shared_ptr<TraceSpan> TelemetryTurnTracing::startTransaction(const QString &agentName, const QString &conversationID)
{
    return startRoot(agentName, conversationID);
}

std::shared_ptr<TraceSpan> TelemetryTurnTracing::startOnDeviceChatSpan(TraceSpan &parent, const QString &conversationID)
{
    auto *root = dynamic_cast<CrashReportSpan *>(&parent);
    // Children can be started only on a CrashReportSpan. For a parent of another type the span
    // comes from the none() tracing instead, so the caller still gets one and the parent is left
    // untouched.
    if (!root)
        return BackendTurnTracing::none()->startTransaction(QString(), conversationID);
    std::shared_ptr<CrashReportSpan> span =
        root->startChild(QStringLiteral("gen_ai.chat"), QStringLiteral("chat ") + onDeviceModel);
    span->setOrigin(origin);
    span->setData(operationName, QStringLiteral("chat"));
    span->setData(QStringLiteral("gen_ai.provider.name"), QStringLiteral("apple"));
    span->setData(QStringLiteral("gen_ai.request.model"), onDeviceModel);
    span->setData(agentNameKey, QStringLiteral("Manager"));
    span->setData(conversationKey, conversationID);
    span->setData(QStringLiteral("gen_ai.response.streaming"), true);
    span->setData(responseModelKey, onDeviceModel);
    return span;
}

// A missing stop reason equals neither text, so it counts as ok too.
SpanStatus TelemetryTurnTracing::spanStatus(const std::optional<QString> &stopReason)
{
    if (stopReason == QStringLiteral("error"))
        return SpanStatus::internalError;
    if (stopReason == QStringLiteral("aborted"))
        return SpanStatus::cancelled;
    return SpanStatus::ok;
}

// Serves both a single call's counts and the turn's sum, so the two carry the same keys. The
// counts other than reasoning are written even when they are 0.
void TelemetryTurnTracing::writeUsage(const BackendTokenUsage &usage, TraceSpan &span)
{
    span.setData(QStringLiteral("gen_ai.usage.input_tokens"), usage.inputTokens);
    span.setData(QStringLiteral("gen_ai.usage.cache_read.input_tokens"), usage.cachedInputTokens);
    span.setData(QStringLiteral("gen_ai.usage.output_tokens"), usage.outputTokens);
    if (usage.reasoningOutputTokens >= 1)
        span.setData(QStringLiteral("gen_ai.usage.reasoning.output_tokens"), usage.reasoningOutputTokens);
    span.setData(QStringLiteral("gen_ai.usage.total_tokens"), usage.totalTokens);
}

TelemetryTurnTrace::TelemetryTurnTrace(std::shared_ptr<CrashReportSpan> root, QString agentName, QString conversationID)
    : m_root(std::move(root))
    , m_agentName(std::move(agentName))
    , m_conversationID(std::move(conversationID))
{
}

// Pairs a working event with the later complete or failed event of the same id; the span stays in
// m_toolSpans in between. Events under the thinking name, and those with thinking status, leave no
// span.
void TelemetryTurnTrace::recordTool(const BackendToolEvent &event)
{
    if (event.name == BackendToolEvent::thinkingName)
        return;
    switch (event.status) {
    case BackendToolStatus::complete:
    case BackendToolStatus::failed:
        // take also removes the entry, so a span is finished once. For an id that was never
        // started, or has already ended, it gives a null pointer and the event is ignored.
        if (const std::shared_ptr<CrashReportSpan> span = m_toolSpans.take(event.id))
            span->finish(event.status == BackendToolStatus::complete ? SpanStatus::ok : SpanStatus::internalError);
        break;
    case BackendToolStatus::working: {
        // A tool may report working repeatedly; the first report keeps its span and start, and a
        // second one would replace it unfinished.
        if (m_toolSpans.contains(event.id))
            break;
        std::shared_ptr<CrashReportSpan> span =
            m_root->startChild(QStringLiteral("gen_ai.execute_tool"), QStringLiteral("execute_tool ") + event.name);
        span->setOrigin(origin);
        span->setData(operationName, QStringLiteral("execute_tool"));
        span->setData(QStringLiteral("gen_ai.tool.name"), event.name);
        span->setData(agentNameKey, m_agentName);
        span->setData(conversationKey, m_conversationID);
        m_toolSpans.insert(event.id, std::move(span));
        break;
    }
    case BackendToolStatus::thinking:
        break;
    }
}

void TelemetryTurnTrace::recordModelCall(const BackendModelCall &call)
{
    // Null for any phase but completed, and such a call is handled as the start of a model call.
    const BackendModelCall::Phase::Completed *completed = call.phase.asCompleted();
    if (!completed) {
        // A new call begins while the last one never reported completion. The old span is closed
        // as ok before the pointer is reused, otherwise it would be lost while still open.
        if (m_chatSpan)
            m_chatSpan->finish(SpanStatus::ok);
        const QString model = call.model.value_or(QStringLiteral("unknown"));
        m_chatSpan = m_root->startChild(QStringLiteral("gen_ai.chat"), QStringLiteral("chat ") + model);
        m_chatSpan->setOrigin(origin);
        m_chatSpan->setData(operationName, QStringLiteral("chat"));
        m_chatSpan->setData(QStringLiteral("gen_ai.provider.name"), call.provider.value_or(QStringLiteral("unknown")));
        m_chatSpan->setData(QStringLiteral("gen_ai.request.model"), model);
        m_chatSpan->setData(agentNameKey, m_agentName);
        m_chatSpan->setData(conversationKey, m_conversationID);
        m_chatSpan->setData(QStringLiteral("gen_ai.response.streaming"), true);
        // The answering model may be known already at the start; if the completion names one as
        // well, that later value is set under the same key.
        if (call.responseModel)
            m_chatSpan->setData(responseModelKey, *call.responseModel);
        return;
    }
    if (m_chatSpan) {
        if (call.responseModel)
            m_chatSpan->setData(responseModelKey, *call.responseModel);
        if (completed->usage)
            TelemetryTurnTracing::writeUsage(*completed->usage, *m_chatSpan);
        m_chatSpan->finish(TelemetryTurnTracing::spanStatus(completed->stopReason));
        m_chatSpan.reset();
    }
    // Outside the span check on purpose of the sum: a completion with no open chat span still
    // counts towards the turn. Two calls with 100 and 50 input tokens leave 150 for the root.
    if (const auto &usage = completed->usage) {
        addTo(m_usage.inputTokens, usage->inputTokens);
        addTo(m_usage.cachedInputTokens, usage->cachedInputTokens);
        addTo(m_usage.outputTokens, usage->outputTokens);
        addTo(m_usage.reasoningOutputTokens, usage->reasoningOutputTokens);
        addTo(m_usage.totalTokens, usage->totalTokens);
    }
}

void TelemetryTurnTrace::finish(Outcome outcome)
{
    // Tools still open never reported an end, so they close as cancelled whatever the turn's
    // outcome. Children are finished before the root, and as_const keeps the loop from detaching
    // the hash.
    for (const std::shared_ptr<CrashReportSpan> &span : std::as_const(m_toolSpans))
        span->finish(SpanStatus::cancelled);
    m_toolSpans.clear();
    if (m_chatSpan) {
        m_chatSpan->finish(SpanStatus::cancelled);
        m_chatSpan.reset();
    }
    // A turn without any counted tokens gets no usage keys on its root, rather than a row of
    // zeros. This must precede the root's finish below.
    if (!m_usage.isZero())
        TelemetryTurnTracing::writeUsage(m_usage, *m_root);
    switch (outcome) {
    case Outcome::ok:
        m_root->finish(SpanStatus::ok);
        break;
    case Outcome::failed:
        m_root->finish(SpanStatus::internalError);
        break;
    case Outcome::cancelled:
        m_root->finish(SpanStatus::cancelled);
        break;
    }
}

} // namespace nemba
