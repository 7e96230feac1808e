#pragma once

#include "CrashReportClient.h"

#include "BackendTokenUsage.h"
#include "BackendTurnTrace.h"

#include <QHash>

#include <memory>

namespace nemba {

// The traces of agent turns on the crash reporter: one "gen_ai.invoke_agent"
// transaction per turn, a "gen_ai.chat" span per model call and a
// "gen_ai.execute_tool" span per tool, token usage on the model calls and,
// summed, on the transaction. Records nothing while the client is not started.
class TelemetryTurnTracing final : public BackendTurnTracing
{
public:
    explicit TelemetryTurnTracing(CrashReportClient &client);

    std::shared_ptr<BackendTurnTrace> startTrace(const QString &agentName, const QString &conversationID) override;
    std::shared_ptr<TraceSpan> startTransaction(const QString &agentName, const QString &conversationID) override;
    std::shared_ptr<TraceSpan> startOnDeviceChatSpan(TraceSpan &parent, const QString &conversationID) override;

    // The status a model call's stop reason gives its span: "error" and
    // "aborted" exactly, anything else ok.
    [[nodiscard]] static SpanStatus spanStatus(const std::optional<QString> &stopReason);
    // The usage keys, the reasoning count only when it is 1 or more.
    static void writeUsage(const BackendTokenUsage &usage, TraceSpan &span);

private:
    [[nodiscard]] std::shared_ptr<CrashReportSpan> startRoot(const QString &agentName, const QString &conversationID);

    CrashReportClient &m_client;
};

// The trace of one turn, driven by the delegation engine's update loop.
class TelemetryTurnTrace final : public BackendTurnTrace
{
public:
    TelemetryTurnTrace(std::shared_ptr<CrashReportSpan> root, QString agentName, QString conversationID);

    void recordTool(const BackendToolEvent &event) override;
    void recordModelCall(const BackendModelCall &call) override;
    void finish(Outcome outcome) override;

    [[nodiscard]] const BackendTokenUsage &usage() const { return m_usage; }

private:
    std::shared_ptr<CrashReportSpan> m_root;
    QString m_agentName;
    QString m_conversationID;
    std::shared_ptr<CrashReportSpan> m_chatSpan;
    QHash<QString, std::shared_ptr<CrashReportSpan>> m_toolSpans;
    BackendTokenUsage m_usage;
};

} // namespace nemba
