#pragma once

#include "PathEvent.h"
#include "foundation/async/AsyncResult.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nemba::ovri::quic {

// A connection's path events, broadcast to every subscriber. Each subscriber
// holds at most `backlog` events; a slow one loses the oldest and learns how
// many it lost before it sees the rest.
class PathFeed
{
public:
    static constexpr std::size_t defaultBacklog = 32;

    class Subscriber
    {
    public:
        // The next event: Lagged first when events were lost; nothing once the
        // feed has closed and this subscriber's backlog is drained.
        [[nodiscard]] std::optional<PathEvent> take()
        {
            std::lock_guard lock(m_mutex);
            if (m_missed > 0)
                return PathEvent{PathEvent::Lagged{std::exchange(m_missed, 0)}};
            if (m_backlog.empty())
                return std::nullopt;
            PathEvent event = std::move(m_backlog.front());
            m_backlog.pop_front();
            return event;
        }

        // Settles (true) once take() has something, or (false) once the feed
        // has closed and nothing is left.
        [[nodiscard]] AsyncResult<bool> ready()
        {
            AsyncResult<bool> result;
            std::lock_guard lock(m_mutex);
            if (m_missed > 0 || !m_backlog.empty())
                result.resolve(true);
            else if (m_closed)
                result.resolve(false);
            else
                m_waiter = result;
            return result;
        }

    private:
        friend class PathFeed;

        explicit Subscriber(std::size_t backlog)
            : m_capacity(backlog)
        {
        }

        void push(const PathEvent &event)
        {
            std::optional<AsyncResult<bool>> wake;
            {
                std::lock_guard lock(m_mutex);
                if (m_backlog.size() >= m_capacity) {
                    m_backlog.pop_front();
                    ++m_missed;
                }
                m_backlog.push_back(event);
                wake.swap(m_waiter);
            }
            if (wake)
                wake->resolve(true);
        }

        void close()
        {
            std::optional<AsyncResult<bool>> wake;
            bool any = false;
            {
                std::lock_guard lock(m_mutex);
                m_closed = true;
                any = m_missed > 0 || !m_backlog.empty();
                wake.swap(m_waiter);
            }
            if (wake)
                wake->resolve(any);
        }

        std::mutex m_mutex;
        const std::size_t m_capacity;
        std::deque<PathEvent> m_backlog;
        std::uint64_t m_missed = 0;
        bool m_closed = false;
        std::optional<AsyncResult<bool>> m_waiter;
    };

    explicit PathFeed(std::size_t backlog = defaultBacklog)
        : m_backlog(backlog > 0 ? backlog : 1)
    {
    }

    // A subscriber that sees events published from now on; null once the feed
    // has closed.
    [[nodiscard]] std::shared_ptr<Subscriber> subscribe()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return nullptr;
        std::shared_ptr<Subscriber> subscriber(new Subscriber(m_backlog));
        m_subscribers.push_back(subscriber);
        return subscriber;
    }

    void publish(const PathEvent &event)
    {
        for (const auto &subscriber : live())
            subscriber->push(event);
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        for (const auto &subscriber : live())
            subscriber->close();
    }

private:
    std::vector<std::shared_ptr<Subscriber>> live()
    {
        std::vector<std::shared_ptr<Subscriber>> out;
        std::lock_guard lock(m_mutex);
        std::erase_if(m_subscribers, [&out](const std::weak_ptr<Subscriber> &weak) {
            auto strong = weak.lock();
            if (!strong)
                return true;
            out.push_back(std::move(strong));
            return false;
        });
        return out;
    }

    std::mutex m_mutex;
    const std::size_t m_backlog;
    bool m_closed = false;
    std::vector<std::weak_ptr<Subscriber>> m_subscribers;
};

} // namespace nemba::ovri::quic
