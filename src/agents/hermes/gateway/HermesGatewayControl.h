#pragma once

#include "HermesGatewayDiscovery.h"

#include "foundation/system/NembaError.h"
#include "foundation/time/Clock.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace nemba {

// Why the control socket of a home gave no usable answer: a short code
// ("control_timeout", "unsafe_control_peer", ...), as Hermes' own clients name it.
class HermesGatewayControlError : public NembaError
{
public:
    explicit HermesGatewayControlError(QString reason)
        : m_reason(std::move(reason))
    {
    }

    [[nodiscard]] const QString &reason() const { return m_reason; }
    [[nodiscard]] QString description() const override;

private:
    QString m_reason;
};

// The private control socket a running Hermes gateway keeps in its home
// ("gateway.sock", or the socket a "gateway.sock.path" file names): one JSON
// line asked, one answered, per connection. Only a socket of this user,
// whose listening process runs as this user, is asked; the home's
// "gateway.lock" is only ever probed, never held.
//
// Every call blocks on the socket or the file system: run it off the UI thread.
namespace HermesGatewayControl {

inline constexpr qsizetype maximumAnswer = 512 * 1024;

// Asks the control socket of `home` one verb; none when nothing listens there
// (no socket, or one left behind that refuses). Throws HermesGatewayControlError.
[[nodiscard]] std::optional<QJsonObject> ask(const QString &home, const QString &verb, const QJsonObject &params,
                                             Duration timeout);

// What is known of the gateway of `home`. A profile without a gateway of its
// own is looked for among those the root's gateway serves. Never throws.
[[nodiscard]] HermesGatewayDiscovery discover(const QString &home, Duration timeout);

// A fresh session ticket for attaching to `endpoint` as an interactive client.
// Throws HermesGatewayControlError ("identity_changed" when another gateway answered).
[[nodiscard]] QString sessionTicket(const QString &home, const HermesGatewayEndpoint &endpoint, Duration timeout);

} // namespace HermesGatewayControl

} // namespace nemba
