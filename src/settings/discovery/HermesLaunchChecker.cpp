#include "HermesLaunchChecker.h"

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

QCoro::Task<> LiveHermesLaunchChecker::check(QString executable, QString home)
{
    BackendProcessTarget target = co_await launchTarget(executable, home);
    const auto carrier = BackendSpawnCarrier::create(std::move(target), {QStringLiteral("HERMES_HOME")},
                                                     BackendSpawnCarrier::childBaseEnvironment(), m_clock,
                                                     m_limits.shutdownDeadline, m_limits.flushGrace);
    auto connection = HermesTUIConnection::create(carrier, m_clock, m_limits.timeout, m_limits.slowTimeout);
    std::shared_ptr<HermesTUIBackend> backend = HermesTUIBackend::makeSetupCheck(connection);

    std::exception_ptr failure;
    try {
        (void)co_await backend->capabilities();
    } catch (...) {
        failure = std::current_exception();
    }
    connection->finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
    backend.reset();
    connection.reset();
    co_await carrier->shutdown();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace nemba
