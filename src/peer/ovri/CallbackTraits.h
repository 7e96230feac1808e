#pragma once

// The interfaces the library calls and its host (or the library itself)
// implements. Asynchronous methods are coroutines; a failure of any kind
// reaches the library as CallbackError (see guardedCallback).

#include "EndpointAddr.h"
#include "OvriError.h"
#include "PathEvent.h"

#include "foundation/async/CancellationToken.h"

#include <QList>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace nemba::ovri {

class Connection;
class Endpoint;
class EndpointBuilder;
class ProtocolHandler;

class AddrChangeCallback
{
public:
    virtual ~AddrChangeCallback() = default;
    virtual QCoro::Task<> on_change(EndpointAddr addr) = 0;
};

class HomeRelayCallback
{
public:
    virtual ~HomeRelayCallback() = default;
    virtual QCoro::Task<> on_change(QStringList relay_urls) = 0;
};

class NetworkChangeCallback
{
public:
    virtual ~NetworkChangeCallback() = default;
    virtual QCoro::Task<> on_change() = 0;
};

class PathChangeCallback
{
public:
    virtual ~PathChangeCallback() = default;
    virtual QCoro::Task<> on_change(QList<PathSnapshot> paths) = 0;
};

class PathEventCallback
{
public:
    virtual ~PathEventCallback() = default;
    virtual QCoro::Task<> on_event(PathEvent event) = 0;
};

// Configures an endpoint builder; runs on the thread that binds the endpoint.
class Preset
{
public:
    virtual ~Preset() = default;
    virtual void apply(std::shared_ptr<EndpointBuilder> builder) = 0;
};

// Makes the handler for one protocol of an endpoint; runs on the binding thread.
class ProtocolCreator
{
public:
    virtual ~ProtocolCreator() = default;
    virtual std::shared_ptr<ProtocolHandler> create(std::shared_ptr<Endpoint> endpoint) = 0;
};

class ProtocolHandler
{
public:
    virtual ~ProtocolHandler() = default;
    virtual QCoro::Task<> accept(std::shared_ptr<Connection> conn) = 0;
    virtual QCoro::Task<> shutdown() = 0;
};

// The cancellation token of the library's call into its host that is starting
// on this thread. A host coroutine reads it before its first suspension to
// learn when the library abandons the call (a stopped watcher, a protocol
// router shutting down). Outside such a call, a token never cancelled.
[[nodiscard]] CancellationToken currentCallToken();

// Awaits a host callback so that whatever it throws becomes CallbackError:
// the library sees success or CallbackError, never the host's own failure or
// a crash.
template<typename Callback>
QCoro::Task<> guardedCallback(Callback callback)
{
    bool failed = false;
    try {
        co_await callback();
    } catch (...) {
        failed = true;
    }
    if (failed)
        throw CallbackError();
}

} // namespace nemba::ovri
