#pragma once

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace nemba {

// A queue from any number of producers, on any threads, to one consumer.
//
// Copies are handles to the same channel. Unbounded by default; keepNewest(n)
// holds at most n elements and drops the oldest buffered one to make room.
// Producers send() until someone calls finish(), with or without an error.
// The consumer calls next() and gets elements in send order, then, once the
// buffer is drained, std::nullopt after a clean finish or the finishing error
// (every time it asks). Only one next() may be pending at a time.
template<typename T>
class Channel
{
public:
    Channel()
        : Channel(0)
    {
    }

    [[nodiscard]] static Channel keepNewest(std::size_t capacity)
    {
        Q_ASSERT(capacity > 0);
        return Channel(capacity > 0 ? capacity : 1);
    }

    // False, dropping the value, once the channel is finished.
    bool send(T value) const
    {
        std::optional<T> dropped;
        std::optional<AsyncResult<void>> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return false;
            if (m_state->capacity != 0 && m_state->buffer.size() >= m_state->capacity) {
                dropped.emplace(std::move(m_state->buffer.front()));
                m_state->buffer.pop_front();
            }
            m_state->buffer.push_back(std::move(value));
            wake.swap(m_state->waiter);
        }
        if (wake)
            wake->resolve();
        return true;
    }

    // Ends the channel; a null error is a clean finish. The first finish wins.
    void finish(std::exception_ptr error) const
    {
        std::optional<AsyncResult<void>> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished)
                return;
            m_state->finished = true;
            m_state->error = std::move(error);
            wake.swap(m_state->waiter);
        }
        if (wake)
            wake->resolve();
    }

    void finish() const { finish(nullptr); }

    [[nodiscard]] bool isFinished() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }

    // Runs `observer` with each element as next() hands it out, on the
    // consumer's thread with no lock held: how a producer learns that the
    // consumer caught up (to resume reading, say). Replaces an earlier observer.
    void observeTaken(std::function<void(const T &)> observer) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->taken = std::move(observer);
    }

    // The next element; std::nullopt once cleanly finished and drained.
    // Cancelling `token` ends the wait with CancellationError and leaves any
    // element sent meanwhile for the next call.
    [[nodiscard]] QCoro::Task<std::optional<T>> next(CancellationToken token = {}) const
    {
        return receive(m_state, std::move(token));
    }

    // The next element if one is buffered, without waiting; std::nullopt
    // when none is (finished or not).
    [[nodiscard]] std::optional<T> tryNext() const
    {
        std::optional<T> element;
        std::function<void(const T &)> taken;
        {
            std::lock_guard lock(m_state->mutex);
            takeFront(*m_state, element, taken);
        }
        if (element && taken)
            taken(*element);
        return element;
    }

private:
    struct State
    {
        explicit State(std::size_t cap)
            : capacity(cap)
        {
        }

        std::mutex mutex;
        std::deque<T> buffer;
        const std::size_t capacity; // 0: unbounded
        bool finished = false;
        std::exception_ptr error;
        std::optional<AsyncResult<void>> waiter;
        bool receiving = false;
        std::function<void(const T &)> taken;
    };

    class ReceiveGuard
    {
    public:
        explicit ReceiveGuard(State &state)
            : m_state(state)
        {
            std::lock_guard lock(m_state.mutex);
            if (m_state.receiving)
                throw std::logic_error("Channel::next() called while another next() is pending");
            m_state.receiving = true;
        }

        ~ReceiveGuard()
        {
            std::lock_guard lock(m_state.mutex);
            m_state.receiving = false;
            m_state.waiter.reset();
        }

        ReceiveGuard(const ReceiveGuard &) = delete;
        ReceiveGuard &operator=(const ReceiveGuard &) = delete;

    private:
        State &m_state;
    };

    explicit Channel(std::size_t capacity)
        : m_state(std::make_shared<State>(capacity))
    {
    }

    // With the state's lock held: moves the buffer's front into `element`,
    // and the observer to tell of it into `taken`; false when it is empty.
    static bool takeFront(State &state, std::optional<T> &element, std::function<void(const T &)> &taken)
    {
        if (state.buffer.empty())
            return false;
        element.emplace(std::move(state.buffer.front()));
        state.buffer.pop_front();
        taken = state.taken;
        return true;
    }

    static QCoro::Task<std::optional<T>> receive(std::shared_ptr<State> state, CancellationToken token)
    {
        ReceiveGuard guard(*state);
        for (;;) {
            token.throwIfCancelled();
            std::optional<T> element;
            bool ended = false;
            AsyncResult<void> wake;
            std::function<void(const T &)> taken;
            {
                std::lock_guard lock(state->mutex);
                if (!takeFront(*state, element, taken)) {
                    if (state->finished) {
                        if (state->error)
                            std::rethrow_exception(state->error);
                        ended = true;
                    } else {
                        state->waiter = wake;
                    }
                }
            }
            if (element && taken)
                taken(*element);
            if (element || ended)
                co_return std::move(element);

            // The wake-up only says "look again": elements stay in the buffer
            // until taken above, so a cancelled wait cannot lose one.
            const auto registration = token.onCancel([wake] { wake.fail(std::make_exception_ptr(CancellationError())); });
            co_await wake;
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace nemba
