#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace nemba {

// Bounds how long a loop over outside input holds its thread's event loop:
// due() once `length` of work has passed since the slice began or last let
// the loop run; yield() then resumes in a later turn and starts a new slice.
// A loop checks it between pieces of work, so timers, input and a Stop run
// however fast the bytes come.
class EventLoopSlice
{
public:
    static constexpr std::chrono::milliseconds defaultLength{4};

    explicit EventLoopSlice(std::chrono::nanoseconds length = defaultLength);

    [[nodiscard]] bool due() const { return std::chrono::steady_clock::now() - m_start >= m_length; }
    [[nodiscard]] QCoro::Task<> yield();

private:
    std::chrono::nanoseconds m_length;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace nemba
