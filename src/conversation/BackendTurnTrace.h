#pragma once

#include "BackendModelCall.h"
#include "BackendToolEvent.h"

#include <QString>

#include <memory>

namespace nemba {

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

// Starts the trace of a turn: a root transaction named after the agent, for
// one conversation, with no spans and no token usage yet.
class BackendTurnTracing
{
public:
    virtual ~BackendTurnTracing() = default;

    [[nodiscard]] virtual std::shared_ptr<BackendTurnTrace> startTransaction(const QString &agentName,
                                                                             const QString &conversationID) = 0;

    // Traces that record nothing, for a build without telemetry.
    [[nodiscard]] static std::shared_ptr<BackendTurnTracing> none();

protected:
    BackendTurnTracing() = default;
    BackendTurnTracing(const BackendTurnTracing &) = delete;
    BackendTurnTracing &operator=(const BackendTurnTracing &) = delete;
};

} // namespace nemba
