#pragma once

#include "BackendProcessTarget.h"
#include "HermesTUIConnection.h"

#include "foundation/async/CancellationToken.h"
#include "foundation/time/Clock.h"
#include "services/BackendByteCarrier.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace nemba {

// How long finding, starting and attaching to a gateway may take.
struct HermesGatewayLimits
{
    // The whole of it; below the connection's own wait for "gateway.ready".
    Duration startTimeout = std::chrono::seconds(25);
    // Each question to the control socket.
    Duration controlTimeout = std::chrono::seconds(2);
    // Opening the WebSocket.
    Duration socketTimeout = std::chrono::seconds(10);
};

// How a home is reached: attached to a gateway already serving it, through
// one started for it, or over the standard streams of a gateway of its own.
enum class HermesGatewayRoad { attached, started, standardStreams };

// What reaching one Hermes home takes: its gateway over standard streams
// (`stdio`, with the child-process carrier's settings), and the limits of
// attaching to the gateway that serves the home instead.
struct HermesGatewayLaunch
{
    BackendProcessTarget stdio;
    QStringList requiredEnvironmentDirectories;
    QMap<QString, QString> baseEnvironment;
    Clock *clock = &Clock::system();
    Duration shutdownDeadline = std::chrono::seconds(5);
    Duration flushGrace = std::chrono::milliseconds(250);
    HermesGatewayLimits limits;
    // Told the road as soon as it is taken, before the carrier is ready; optional.
    std::function<void(HermesGatewayRoad)> reached;
};

// Reaches a Hermes home the way Hermes' own clients do: attaches to the
// gateway that serves it whenever one does (started by the person's
// `hermes`, a login item or another client), waits for one that is starting,
// and when none is there starts one that ends itself once idle. Only a Hermes
// without such a gateway runs over standard streams. Nemba never holds the
// home's lock itself.
namespace HermesGatewayConnector {

// The line today's standalone gateway exits with when a gateway owns its home.
inline const QString homeOwnedMarker = QStringLiteral("is owned by a running gateway; attach to it instead");

// A fresh carrier for `launch`'s home: a WebSocket already attached, or the
// standard-streams gateway, started on first use. Throws
// BackendError::unreachable saying what happened and what to do when no
// gateway can be attached to, and CancellationError.
[[nodiscard]] QCoro::Task<std::shared_ptr<BackendByteCarrier>> open(HermesGatewayLaunch launch, CancellationToken token = {});

// A connection over a fresh carrier, with the connection's time-outs.
[[nodiscard]] QCoro::Task<std::shared_ptr<HermesTUIConnection>> connect(HermesGatewayLaunch launch, Duration timeout,
                                                                       Duration slowTimeout);

// Whether `error` is the standalone gateway's refusal of an owned home.
[[nodiscard]] bool isHomeOwnedRefusal(const std::exception_ptr &error);

} // namespace HermesGatewayConnector

} // namespace nemba
