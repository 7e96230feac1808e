#pragma once

#include "foundation/async/AsyncResult.h"
#include "foundation/time/Clock.h"

#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace nemba {

// A reply still to come for a request sent elsewhere, with a time-out: it
// settles with resolve()/fail() or, if the time-out passes first, fails with
// the error `timeoutError` makes. Settling stops the timer. Copies share the
// reply, so one copy can wait in a map of id -> reply while the requester
// awaits value(). The clock must outlive the reply; the time-out fires on the
// thread that created it. resolve()/fail() work from any thread.
template<typename T = void>
class PendingReply
{
    using Stored = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

public:
    using ErrorFactory = std::function<std::exception_ptr()>;

    explicit PendingReply(Clock &clock, Duration timeout, ErrorFactory timeoutError)
        : m_state(std::make_shared<State>(clock, std::move(timeoutError)))
    {
        Q_ASSERT(m_state->timeoutError);
        std::weak_ptr<State> weak = m_state;
        m_state->timer = clock.schedule(clock.now() + timeout, [weak] {
            if (auto state = weak.lock())
                state->timeOut();
        });
    }

    bool resolve() const
        requires std::is_void_v<T>
    {
        return m_state->settled(m_state->result.resolve());
    }

    bool resolve(Stored value) const
        requires(!std::is_void_v<T>)
    {
        return m_state->settled(m_state->result.resolve(std::move(value)));
    }

    bool fail(std::exception_ptr error) const { return m_state->settled(m_state->result.fail(std::move(error))); }

    [[nodiscard]] bool isSettled() const { return m_state->result.isSettled(); }

    [[nodiscard]] QCoro::Task<T> value() const { return m_state->result.task(); }

private:
    struct State
    {
        explicit State(Clock &c, ErrorFactory factory)
            : clock(c)
            , timeoutError(std::move(factory))
        {
        }

        ~State() { clock.cancel(timer); }

        State(const State &) = delete;
        State &operator=(const State &) = delete;

        bool settled(bool won)
        {
            if (won)
                clock.cancel(timer);
            return won;
        }

        void timeOut()
        {
            std::exception_ptr error;
            try {
                error = timeoutError ? timeoutError() : nullptr;
            } catch (...) {
                error = std::current_exception();
            }
            if (!error)
                error = std::make_exception_ptr(std::logic_error("reply timed out without an error to report"));
            result.fail(std::move(error));
        }

        Clock &clock;
        AsyncResult<T> result;
        ErrorFactory timeoutError;
        TimerId timer{};
    };

    std::shared_ptr<State> m_state;
};

} // namespace nemba
