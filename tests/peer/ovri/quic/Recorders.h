#pragma once

#include "CallbackTraits.h"
#include "LogLevel.h"

#include "foundation/async/AsyncToolkit.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace nemba::ovri::testing {

// Collects the library's log records while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        setLogObserverForTests([this](LogLevel level, const QString &, const QString &text) {
            std::lock_guard lock(m_mutex);
            if (level == LogLevel::Warn)
                m_warnings << text;
            m_all << text;
        });
    }
    ~LogCapture() { setLogObserverForTests({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] QStringList warnings() const
    {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }
    [[nodiscard]] QStringList all() const
    {
        std::lock_guard lock(m_mutex);
        return m_all;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_warnings;
    QStringList m_all;
};

// How a recording callback behaves on each call: it can hold the call until
// released, and fail.
class Behaviour
{
public:
    // Calls from now on wait until release().
    void hold() { m_gate = AsyncResult<>(); m_holding = true; }
    void release()
    {
        m_holding = false;
        m_gate.resolve();
    }
    void throwFromCall(int n) { m_throwAt = n; }

    // Runs one call: records its token, waits while held, throws when asked.
    QCoro::Task<> run()
    {
        const int n = ++m_calls;
        const CancellationToken token = currentCallToken();
        ++m_running;
        struct Done
        {
            std::atomic<int> &running;
            ~Done() { --running; }
        } done{m_running};
        if (m_holding) {
            AsyncResult<> gate = m_gate;
            try {
                co_await untilCancelled([](AsyncResult<> gate) -> QCoro::Task<> { co_await gate; }(gate), token);
            } catch (const CancellationError &) {
                ++m_cancelled;
                throw;
            }
        }
        if (n == m_throwAt)
            throw std::runtime_error("callback failed");
    }

    [[nodiscard]] int calls() const { return m_calls; }
    [[nodiscard]] int running() const { return m_running; }
    [[nodiscard]] int cancelled() const { return m_cancelled; }

private:
    std::atomic<int> m_calls{0};
    std::atomic<int> m_running{0};
    std::atomic<int> m_cancelled{0};
    int m_throwAt = 0;
    bool m_holding = false;
    AsyncResult<> m_gate;
};

} // namespace nemba::ovri::testing
