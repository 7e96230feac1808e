/*
 * Ties the lifetime of connections and endpoints to the signals that watchers wait on. Path events
 * from the stack go to a feed and a change counter, and a close ends both, so that waiting
 * coroutines finish.
 */
#include "Holds.h"

#include "foundation/async/AsyncToolkit.h"

namespace nemba::ovri::quic {

ConnectionHold::ConnectionHold(std::shared_ptr<ConnectionCore> core)
    : core(std::move(core))
{
    // The stack reports on its own thread; the sources are safe from any.
    this->core->setPathEventSink([feed = std::weak_ptr<PathFeed>(pathEvents),
                                  paths = std::weak_ptr<ChangeSignal>(pathsChanged)](const PathEvent &event) {
        // The stack's core may outlive the hold; an event that comes after the hold has gone finds
        // no source and is dropped.
        if (auto f = feed.lock())
            f->publish(event);
        if (auto p = paths.lock())
            p->notify();
    });
}

void ConnectionHold::publishPathEvent(const PathEvent &event)
{
    pathEvents->publish(event);
    if (!std::holds_alternative<PathEvent::Lagged>(event.value))
        pathsChanged->notify();
}

void ConnectionHold::followClose()
{
    // The coroutine gets its sources as parameters, which live in its own frame after this lambda
    // has returned.
    std::call_once(m_followingClose, [this] {
        // Holds the sources only, never the connection, which a hold of ours
        // would keep open.
        auto follow = [](AsyncResult<CloseCause> closed, std::shared_ptr<PathFeed> feed,
                         std::shared_ptr<ChangeSignal> paths) -> QCoro::Task<> {
            try {
                co_await closed;
            } catch (...) {
            }
            feed->close();
            paths->end();
        };
        [[maybe_unused]] auto following = follow(core->closed(), pathEvents, pathsChanged);
    });
}

void EndpointHold::startMonitor(const TestSettings &test)
{
    monitor = NetworkMonitor::start(
        [network = std::weak_ptr<ChangeSignal>(network), address = std::weak_ptr<ChangeSignal>(address)] {
            if (auto signal = network.lock())
                signal->notify();
            if (auto signal = address.lock())
                signal->notify();
        },
        test.networkReportsFd, test.networkSettleMs.value_or(NetworkMonitor::defaultSettleMs));
}

void EndpointHold::markClosed()
{
    // The monitor stops first; a burst that still arrives finds the signals ended, and notify()
    // then does nothing.
    if (monitor)
        monitor->stop();
    network->end();
    address->end();
    homeRelays->end();
}

QCoro::Task<> closeEndpoint(std::shared_ptr<EndpointHold> hold)
{
    // The parameter keeps the hold alive across the wait.
    co_await hold->core->close();
    hold->markClosed();
}

} // namespace nemba::ovri::quic
