#pragma once

#include "DeadlineClock.h"

namespace nemba {

// The deadline clock of the running system (Clock::system()), used whenever
// the registry's dependencies name no other.
class SystemClock final : public DeadlineClock
{
public:
    SystemClock() = default;

    [[nodiscard]] Instant now() const override;
    QCoro::Task<> sleep(Instant until, CancellationToken token) override;
};

} // namespace nemba
