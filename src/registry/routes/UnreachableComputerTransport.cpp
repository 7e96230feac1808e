/*
 * Answers each transport operation at once without using its arguments: fetching a roster or
 * making a Responses transport throws, a lookup gives none, the yes-or-no tasks give false, and
 * the rest do nothing. It keeps no state, so calls may come in any order.
 */
#include "UnreachableComputerTransport.h"

#include "BackendError.h"

namespace nemba {

QCoro::Task<GatewayManifest> UnreachableComputerTransport::fetchManifest(const QString &, const QString &,
                                                                         const QByteArray &, CancellationToken)
{
    throw BackendError::unreachable(QStringLiteral("Paired computers cannot be reached yet."));
    // Not reached, but a co_return makes this function a coroutine, so the error above is held in
    // the task and thrown to whoever awaits it.
    co_return GatewayManifest{};
}

std::shared_ptr<ResponsesTransportHandle> UnreachableComputerTransport::makeResponsesTransport(const QString &,
                                                                                               const QString &,
                                                                                               const QByteArray &,
                                                                                               const QString &)
{
    // This is a plain function, so the error is thrown at the call itself, before the caller has a
    // handle.
    throw BackendError::unsupported(QStringLiteral("This computer does not support Nemba Responses."));
}

std::optional<QString> UnreachableComputerTransport::nodeID(const QString &) const
{
    return std::nullopt;
}

void UnreachableComputerTransport::removeConnection(const QString &)
{
}

QCoro::Task<> UnreachableComputerTransport::resetLink(const QString &)
{
    co_return;
}

QCoro::Task<bool> UnreachableComputerTransport::unpair(const QString &, const QString &, const QByteArray &)
{
    co_return false;
}

QCoro::Task<> UnreachableComputerTransport::rebindEndpoint()
{
    co_return;
}

QCoro::Task<bool> UnreachableComputerTransport::registerPushToken(const QString &, const QString &, const QByteArray &,
                                                                  const PushTokenRegistration &)
{
    co_return false;
}

void UnreachableComputerTransport::setConnectionDropHandler(ConnectionDropHandler)
{
}

} // namespace nemba
