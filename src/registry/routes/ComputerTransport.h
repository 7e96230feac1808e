#pragma once

#include "GatewayManifest.h"
#include "PushTokenRegistration.h"

#include "ResponsesTransportHandle.h"
#include "foundation/async/CancellationToken.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// The peer connections to paired computers. A transport keeps at most one
// cached connection per computer id, made from the computer's ticket and
// pairing secret.
//
// Asynchronous operations read their arguments before they first suspend, so
// callers may pass temporaries; implementations keep copies of what they need.
class ComputerTransport
{
public:
    using ConnectionDropHandler = std::function<void(const QString &computerID)>;

    virtual ~ComputerTransport() = default;

    // The roster of the computer's gateway, over the cached connection or a new
    // dial. Fails with the transport's own error, a GatewayRejection, a
    // GatewayVersionError, or CancellationError once `token` is cancelled.
    virtual QCoro::Task<GatewayManifest> fetchManifest(const QString &computerID, const QString &ticket,
                                                       const QByteArray &secret, CancellationToken token) = 0;

    // A Responses transport for one agent on the computer. A transport that
    // cannot carry Responses fails with BackendError::unsupported
    // ("This computer does not support Nemba Responses.").
    [[nodiscard]] virtual std::shared_ptr<ResponsesTransportHandle> makeResponsesTransport(const QString &computerID,
                                                                                   const QString &ticket,
                                                                                   const QByteArray &secret,
                                                                                   const QString &agentID) = 0;

    // The lower-case hexadecimal node id a ticket names; none when the ticket
    // does not parse. No traffic, no effect.
    [[nodiscard]] virtual std::optional<QString> nodeID(const QString &ticket) const = 0;

    // Forgets the cached connection to the computer and closes it in the background.
    virtual void removeConnection(const QString &computerID) = 0;

    // Closes the cached connection's current link so the next operation dials
    // afresh; the cached ticket and secret stay. Never fails.
    virtual QCoro::Task<> resetLink(const QString &computerID) = 0;

    // Asks the computer to forget this device (bounded), then drops the cached
    // connection. The result is informational only. Never fails.
    virtual QCoro::Task<bool> unpair(const QString &computerID, const QString &ticket, const QByteArray &secret) = 0;

    // Rebuilds this device's peer endpoint; a call during a rebuild waits for
    // that rebuild. Never fails.
    virtual QCoro::Task<> rebindEndpoint() = 0;

    // True when the registration reached the computer. Never fails.
    virtual QCoro::Task<bool> registerPushToken(const QString &computerID, const QString &ticket,
                                                const QByteArray &secret, const PushTokenRegistration &registration) = 0;

    // Replaces the handler called with a computer's id when the link of its
    // cached connection drops. The call may come on any thread.
    virtual void setConnectionDropHandler(ConnectionDropHandler handler) = 0;

protected:
    ComputerTransport() = default;
    ComputerTransport(const ComputerTransport &) = delete;
    ComputerTransport &operator=(const ComputerTransport &) = delete;
};

} // namespace nemba
