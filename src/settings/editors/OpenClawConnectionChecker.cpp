/*
 * Probes a gateway by making one request through a real back end. The result is discarded, because
 * only completion or an exception matters to the caller.
 */
#include "OpenClawConnectionChecker.h"

#include "OpenClawBackend.h"

#include <QUuid>

namespace nemba {

OpenClawConnectionChecker::OpenClawConnectionChecker(OpenClawIdentitySource identity, Clock &clock,
                                                     OpenClawConnection::Options options)
    : m_identity(std::move(identity))
    , m_clock(clock)
    , m_options(std::move(options))
{
}

QCoro::Task<> OpenClawConnectionChecker::check(QString endpoint, QString token, QString agentID)
{
    // A random id per check keeps simultaneous checks apart.
    const BackendID id{QStringLiteral("setup-check.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()};
    // The coroutine's local pointer keeps the back end alive across the await.
    std::shared_ptr<OpenClawBackend> backend =
        OpenClawBackend::create(id, BackendDescriptor{BackendKind::openclaw(), QStringLiteral("OpenClaw"), QString()}, endpoint,
                                std::move(token), std::move(agentID), m_identity, m_clock, m_options);
    (void)co_await backend->capabilities();
}

} // namespace nemba
