#pragma once

#include "HermesGatewayConnector.h"

#include "foundation/time/Clock.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>

namespace nemba {

// Proves that a Hermes installation starts before it becomes a bot.
class HermesLaunchChecking
{
public:
    virtual ~HermesLaunchChecking() = default;

    // Returns once the gateway answered; throws what stopped it. `reached`,
    // when given, hears how the home is reached as soon as that is known,
    // and never after the check has returned.
    [[nodiscard]] virtual QCoro::Task<> check(QString executable, QString home,
                                              std::function<void(HermesGatewayRoad)> reached = {}) = 0;
};

// How long a launch check waits on the gateway and on its end.
struct HermesLaunchCheckLimits
{
    Duration timeout = std::chrono::seconds(30);
    Duration slowTimeout = std::chrono::seconds(660);
    // From the terminate request to the kill.
    Duration shutdownDeadline = std::chrono::seconds(5);
    Duration flushGrace = std::chrono::milliseconds(250);
};

// Reaches the installation's gateway exactly as a bot would (attached to the
// one serving the home, or started), asks it for its capabilities and lets
// go again: no bot or back end outlives the check, and no process of Nemba's
// own; a gateway started for the home ends itself once idle. It leaves the
// skill file it writes into the home.
class LiveHermesLaunchChecker final : public HermesLaunchChecking
{
public:
    using Limits = HermesLaunchCheckLimits;

    // `clock` must outlive every check.
    explicit LiveHermesLaunchChecker(Limits limits = {}, Clock &clock = Clock::system());

    // Throws the launch target's error before anything starts, else the
    // connection's or the back end's (BackendError notConfigured without a
    // model provider). The child is gone before it returns either way.
    [[nodiscard]] QCoro::Task<> check(QString executable, QString home,
                                      std::function<void(HermesGatewayRoad)> reached = {}) override;

private:
    Limits m_limits;
    Clock &m_clock;
};

} // namespace nemba
