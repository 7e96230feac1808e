#pragma once

#include "BackendModelCall.h"
#include "BackendToolEvent.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace nemba {

// How a span of the crash-report service ended, in its numbering.
enum class SpanStatus { ok = 1, unavailable = 9, internalError = 10, unknownError = 11, cancelled = 12 };

// One span or transaction of the crash-report service: data by key, finished
// once with a status. Main thread only.
class TraceSpan
{
public:
    virtual ~TraceSpan() = default;

    virtual void setData(const QString &key, const QVariant &value) = 0;
    // Called once; nothing is recorded afterwards.
    virtual void finish(SpanStatus status) = 0;

protected:
    TraceSpan() = default;
    TraceSpan(const TraceSpan &) = delete;
    TraceSpan &operator=(const TraceSpan &) = delete;
};

// The telemetry record of one delegated turn: the tool events and model calls
// seen while it ran, closed once with its outcome. Main thread only.
class BackendTurnTrace
{
public:
    enum class Outcome { ok, failed, cancelled };

    virtual ~BackendTurnTrace() = default;

    virtual void recordTool(const BackendToolEvent &event) = 0;
    virtual void recordModelCall(const BackendModelCall &call) = 0;
    // Called once; nothing is recorded afterwards.
    virtual void finish(Outcome outcome) = 0;

protected:
    BackendTurnTrace() = default;
    BackendTurnTrace(const BackendTurnTrace &) = delete;
    BackendTurnTrace &operator=(const BackendTurnTrace &) = delete;
};

// Starts traces of agent turns. Main thread only.
class BackendTurnTracing
{
public:
    virtual ~BackendTurnTracing() = default;

    // The trace of a delegated turn: a root transaction named after the agent,
    // for one conversation, with no spans and no token usage yet.
    [[nodiscard]] virtual std::shared_ptr<BackendTurnTrace> startTrace(const QString &agentName,
                                                                       const QString &conversationID) = 0;
    // A bare root transaction of the agent for one conversation, for a caller
    // that adds data of its own and finishes it.
    [[nodiscard]] virtual std::shared_ptr<TraceSpan> startTransaction(const QString &agentName,
                                                                      const QString &conversationID) = 0;
    // The span of one choice by the on-device language model, under `parent`.
    [[nodiscard]] virtual std::shared_ptr<TraceSpan> startOnDeviceChatSpan(TraceSpan &parent,
                                                                           const QString &conversationID) = 0;

    // Traces that record nothing, for a build without telemetry.
    [[nodiscard]] static std::shared_ptr<BackendTurnTracing> none();

protected:
    BackendTurnTracing() = default;
    BackendTurnTracing(const BackendTurnTracing &) = delete;
    BackendTurnTracing &operator=(const BackendTurnTracing &) = delete;
};

} // namespace nemba
