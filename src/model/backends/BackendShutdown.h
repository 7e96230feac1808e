#pragma once

#include <QCoro/QCoroTask>

namespace nemba {

// Adopted by back ends that run the agent in a child process.
class BackendShutdown
{
public:
    virtual ~BackendShutdown() = default;

    // Fails every request still waiting for the agent and stops its process.
    [[nodiscard]] virtual QCoro::Task<> shutdown() = 0;

protected:
    BackendShutdown() = default;
};

} // namespace nemba
