#pragma once

#include <QCoro/QCoroTask>

namespace nemba {

// Adopted by back ends whose connection to the agent (its child process) can
// end; a holder checks it before it reuses the instance.
class BackendLiveness
{
public:
    virtual ~BackendLiveness() = default;

    // True once the connection to the agent has ended.
    [[nodiscard]] virtual QCoro::Task<bool> hasEnded() = 0;

protected:
    BackendLiveness() = default;
};

} // namespace nemba
