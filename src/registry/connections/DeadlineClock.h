#pragma once

#include "foundation/async/CancellationToken.h"
#include "foundation/time/Clock.h"

#include <QCoro/QCoroTask>

namespace nemba {

// The clock probe deadlines are measured on: instants that keep counting while
// the machine sleeps.
class DeadlineClock
{
public:
    virtual ~DeadlineClock() = default;

    [[nodiscard]] virtual Instant now() const = 0;
    // Returns once `until` is reached; CancellationError when `token` is
    // cancelled first.
    virtual QCoro::Task<> sleep(Instant until, CancellationToken token) = 0;

protected:
    DeadlineClock() = default;
    DeadlineClock(const DeadlineClock &) = delete;
    DeadlineClock &operator=(const DeadlineClock &) = delete;
};

} // namespace nemba
