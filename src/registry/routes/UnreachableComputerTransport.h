#pragma once

#include "ComputerTransport.h"
#include "NotificationKeyProviding.h"

namespace nemba {

// The computer transport until the peer layer exists: no computer can be
// dialled, no ticket names a node, and nothing reaches a computer.
class UnreachableComputerTransport final : public ComputerTransport
{
public:
    UnreachableComputerTransport() = default;

    // Fails with BackendError::unreachable on await, whatever the token's state; the token is not
    // looked at, so no CancellationError comes from here.
    QCoro::Task<GatewayManifest> fetchManifest(const QString &computerID, const QString &ticket,
                                               const QByteArray &secret, CancellationToken token) override;
    [[nodiscard]] std::shared_ptr<ResponsesTransportHandle> makeResponsesTransport(const QString &computerID,
                                                                                   const QString &ticket,
                                                                                   const QByteArray &secret,
                                                                                   const QString &agentID) override;
    [[nodiscard]] std::optional<QString> nodeID(const QString &ticket) const override;
    void removeConnection(const QString &computerID) override;
    QCoro::Task<> resetLink(const QString &computerID) override;
    // The result is false because no computer was asked; callers still get a normal completion, as
    // the interface promises.
    QCoro::Task<bool> unpair(const QString &computerID, const QString &ticket, const QByteArray &secret) override;
    QCoro::Task<> rebindEndpoint() override;
    QCoro::Task<bool> registerPushToken(const QString &computerID, const QString &ticket, const QByteArray &secret,
                                        const PushTokenRegistration &registration) override;
    // The handler is dropped, not kept, so it is not called and nothing it captured is held alive
    // here.
    void setConnectionDropHandler(ConnectionDropHandler handler) override;
};

// The notification key until pushes exist: there is none.
class NoNotificationKeyProvider final : public NotificationKeyProviding
{
public:
    NoNotificationKeyProvider() = default;

    [[nodiscard]] std::optional<QByteArray> notificationKey() override { return std::nullopt; }
};

} // namespace nemba
