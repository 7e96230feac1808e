#pragma once

#include <QMetaObject>

#include <QCoro/QCoroTask>

#include <chrono>

namespace nemba {

// Bounds how long a loop over outside input holds its thread's event loop:
// due() once `length` of work has passed in the current turn of the loop
// (since the loop last woke, or since the slice last let it run); yield()
// then resumes in a later turn. A loop checks it between pieces of work, so
// timers, input and a Stop run however fast the bytes come, while work that
// follows a wait starts a fresh slice. Use it on one thread.
class EventLoopSlice
{
public:
    static constexpr std::chrono::milliseconds defaultLength{4};

    explicit EventLoopSlice(std::chrono::nanoseconds length = defaultLength);
    ~EventLoopSlice();
    EventLoopSlice(const EventLoopSlice &) = delete;
    EventLoopSlice &operator=(const EventLoopSlice &) = delete;

    [[nodiscard]] bool due() const { return std::chrono::steady_clock::now() - m_start >= m_length; }
    [[nodiscard]] QCoro::Task<> yield();

private:
    std::chrono::nanoseconds m_length;
    std::chrono::steady_clock::time_point m_start;
    QMetaObject::Connection m_awake;
};

} // namespace nemba
