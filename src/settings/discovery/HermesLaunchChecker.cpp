#include "HermesLaunchChecker.h"

#include "HermesGatewayConnector.h"
#include "HermesLaunchStore.h"
#include "HermesTUIBackend.h"
#include "HermesTUIConnection.h"
#include "HermesTUIConnectionError.h"

#include "foundation/async/DetachedTask.h"
#include "services/BackendSpawnCarrier.h"

#include <exception>

namespace nemba {

namespace {

// Checking the files and writing the skill waits on the disk. Not a
// coroutine: GCC 12 mishandles closures made inside one.
QCoro::Task<BackendProcessTarget> launchTarget(const QString &executable, const QString &home)
{
    return runDetached<BackendProcessTarget>([executable, home] {
        return hermesLaunchTarget(BackendSpawnCarrier::applicationEnvironment(), executable, home);
    });
}

} // namespace

LiveHermesLaunchChecker::LiveHermesLaunchChecker(Limits limits, Clock &clock)
    : m_limits(limits)
    , m_clock(clock)
{
}

QCoro::Task<> LiveHermesLaunchChecker::check(QString executable, QString home,
                                             std::function<void(HermesGatewayRoad)> reached)
{
    HermesGatewayLaunch launch;
    launch.stdio = co_await launchTarget(executable, home);
    launch.requiredEnvironmentDirectories = {QStringLiteral("HERMES_HOME")};
    launch.baseEnvironment = BackendSpawnCarrier::childBaseEnvironment();
    launch.clock = &m_clock;
    launch.shutdownDeadline = m_limits.shutdownDeadline;
    launch.flushGrace = m_limits.flushGrace;
    // A connection renewed later is the check's own business.
    HermesGatewayLaunch first = launch;
    first.reached = std::move(reached);
    std::shared_ptr<HermesTUIConnection> connection
        = co_await HermesGatewayConnector::connect(std::move(first), m_limits.timeout, m_limits.slowTimeout);
    const std::shared_ptr<BackendByteCarrier> carrier = connection->carrier();
    std::shared_ptr<HermesTUIBackend> backend = HermesTUIBackend::makeSetupCheck(connection, [launch, limits = m_limits] {
        return HermesGatewayConnector::connect(launch, limits.timeout, limits.slowTimeout);
    });

    std::exception_ptr failure;
    try {
        (void)co_await backend->capabilities();
    } catch (...) {
        failure = std::current_exception();
    }
    // The back end may have moved to a fresh connection: its own shutdown stops whichever it holds.
    co_await backend->shutdown();
    backend.reset();
    connection.reset();
    co_await carrier->shutdown();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace nemba
