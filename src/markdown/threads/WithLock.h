#pragma once

#include <mutex>
#include <utility>

namespace nemba {

// One mutable value shared between threads. Every read and write takes the
// box's recursive lock for that single access, so a reader never sees a torn
// value and code already holding the lock on its thread may take it again.
template<typename T>
class WithLock
{
public:
    explicit WithLock(T value)
        : m_value(std::move(value))
    {
    }

    WithLock(const WithLock &) = delete;
    WithLock &operator=(const WithLock &) = delete;

    [[nodiscard]] T value() const
    {
        std::lock_guard lock(m_lock);
        return m_value;
    }

    void setValue(T value)
    {
        std::lock_guard lock(m_lock);
        m_value = std::move(value);
    }

private:
    T m_value;
    mutable std::recursive_mutex m_lock;
};

} // namespace nemba
