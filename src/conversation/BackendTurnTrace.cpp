/*
 * Supplies the tracing behind BackendTurnTracing::none(): a transaction gets a real trace object
 * whose calls have no effect, so callers can record and finish without testing for null.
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

class SilentTracing final : public BackendTurnTracing
{
public:
    std::shared_ptr<BackendTurnTrace> startTransaction(const QString &, const QString &) override
    {
        return std::make_shared<SilentTrace>();
    }
};

} // namespace

std::shared_ptr<BackendTurnTracing> BackendTurnTracing::none()
{
    return std::make_shared<SilentTracing>();
}

} // namespace nemba
