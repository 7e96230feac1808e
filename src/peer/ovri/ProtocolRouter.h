#pragma once

#include "CallbackTraits.h"

#include "foundation/async/TaskHandle.h"

#include <QByteArray>
#include <QMap>

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace nemba::ovri {

namespace quic {
struct EndpointHold;
}

// Serves an endpoint's incoming connections: each attempt, on a task of its
// own, goes to the handler of its ALPN. Runs until shut down, then tells
// every handler and closes the endpoint.
class ProtocolRouter
{
public:
    // Handlers by ALPN, in byte order.
    using Handlers = QMap<QByteArray, std::shared_ptr<ProtocolHandler>>;

    [[nodiscard]] static std::shared_ptr<ProtocolRouter> start(std::shared_ptr<quic::EndpointHold> hold,
                                                               Handlers handlers);

    // Stops taking attempts and waits until the handlers are shut down and the
    // endpoint is closed. A later or concurrent call returns at once. Internal
    // when the run ended by a failure.
    [[nodiscard]] QCoro::Task<> close();
    // The owner let go without closing: shut down without waiting.
    void abandon();

private:
    ProtocolRouter() = default;

    CancellationToken m_stop = CancellationToken::create();
    std::mutex m_mutex;
    std::optional<TaskHandle<>> m_run;
};

} // namespace nemba::ovri
