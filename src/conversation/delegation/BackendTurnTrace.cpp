/*
 * Supplies tracing that records nothing, so callers run the same calls with or without telemetry.
 * The object from none() answers each start request with a new trace or span whose methods have
 * empty bodies. No start method returns null, arguments are ignored and no state is kept, so
 * recording or finishing has no effect.
 */
#include "BackendTurnTrace.h"

namespace nemba {

namespace {

class SilentTrace final : public BackendTurnTrace
{
public:
    void recordTool(const BackendToolEvent &) override {}
    void recordModelCall(const BackendModelCall &) override {}
    void finish(Outcome) override {}
};

class SilentSpan final : public TraceSpan
{
public:
    void setData(const QString &, const QVariant &) override {}
    void finish(SpanStatus) override {}
};

class SilentTracing final : public BackendTurnTracing
{
public:
    std::shared_ptr<BackendTurnTrace> startTrace(const QString &, const QString &) override
    {
        return std::make_shared<SilentTrace>();
    }
    std::shared_ptr<TraceSpan> startTransaction(const QString &, const QString &) override
    {
        return std::make_shared<SilentSpan>();
    }
    std::shared_ptr<TraceSpan> startOnDeviceChatSpan(TraceSpan &, const QString &) override
    {
        return std::make_shared<SilentSpan>();
    }
};

} // namespace

std::shared_ptr<BackendTurnTracing> BackendTurnTracing::none()
{
    return std::make_shared<SilentTracing>();
}

} // namespace nemba
