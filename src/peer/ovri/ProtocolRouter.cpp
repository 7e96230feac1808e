#include "ProtocolRouter.h"

#include "Connection.h"
#include "Endpoint.h"
#include "HostCall.h"
#include "Incoming.h"
#include "LogLevel.h"
#include "quic/Holds.h"

namespace nemba::ovri {

namespace {

const QString logTarget = QStringLiteral("ovri::protocol");

void warn(const QString &text)
{
    logRecord(LogLevel::Warn, logTarget, text);
}

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OvriError &error) {
        return error.message();
    } catch (const CallbackError &) {
        return QStringLiteral("Error");
    } catch (const NembaError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// One incoming attempt, from accepting it to the handler's return. Failures
// after the router began shutting down are the shutdown's doing and stay quiet.
QCoro::Task<> handleAttempt(std::shared_ptr<Incoming> incoming, ProtocolRouter::Handlers handlers,
                            CancellationToken token)
{
    const auto report = [&token](const QString &text) {
        if (!token.isCancelled())
            warn(text);
    };
    std::shared_ptr<Accepting> accepting;
    try {
        accepting = co_await incoming->accept();
    } catch (...) {
        report(QStringLiteral("Ignoring connection: accepting failed: ") + failureText(std::current_exception()));
        co_return;
    }
    incoming.reset();
    QByteArray alpn;
    try {
        alpn = co_await accepting->alpn();
    } catch (...) {
        report(QStringLiteral("Ignoring connection: invalid handshake: ") + failureText(std::current_exception()));
        co_return;
    }
    const std::shared_ptr<ProtocolHandler> handler = handlers.value(alpn);
    if (!handler) {
        report(QStringLiteral("Ignoring connection: unsupported ALPN protocol"));
        co_return;
    }
    std::shared_ptr<Connection> conn;
    try {
        conn = co_await accepting->connect();
    } catch (...) {
        report(QStringLiteral("Accepting incoming connection ended with error: ")
               + failureText(std::current_exception()));
        co_return;
    }
    accepting.reset();
    // The call holds the router's only reference, gone once the handler returns.
    const auto call = [handler, conn] { return handler->accept(conn); };
    conn.reset();
    try {
        co_await callHost(call, token);
    } catch (const CancellationError &) {
        co_return; // abandoned at shutdown
    } catch (...) {
        report(QStringLiteral("Handling incoming connection ended with error: ")
               + failureText(std::current_exception()));
    }
}

QCoro::Task<> shutDownHandler(std::shared_ptr<ProtocolHandler> handler)
{
    const auto call = [handler] { return handler->shutdown(); };
    try {
        co_await callHost(call, CancellationToken());
    } catch (...) {
        // shutdown declares no failure; the others still get theirs.
        logRecord(LogLevel::Debug, logTarget,
                  QStringLiteral("protocol handler shutdown failed: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<> run(std::shared_ptr<quic::EndpointHold> hold, ProtocolRouter::Handlers handlers,
                  CancellationToken token)
{
    auto endpoint = std::make_shared<Endpoint>(hold);
    while (!token.isCancelled()) {
        std::shared_ptr<Incoming> incoming;
        try {
            // A wait left behind at shutdown ends when the endpoint closes.
            incoming = co_await untilCancelled(endpoint->accept_next(), token);
        } catch (const CancellationError &) {
            break;
        }
        if (!incoming)
            break;
        startTask([incoming = std::move(incoming), handlers](CancellationToken attempt) mutable {
            return handleAttempt(std::move(incoming), std::move(handlers), std::move(attempt));
        }, token);
    }
    // Attempts still being handled are abandoned: their tokens are children
    // of this one.
    token.cancel();
    std::vector<QCoro::Task<>> shutdowns;
    for (const auto &handler : handlers)
        shutdowns.push_back(shutDownHandler(handler));
    co_await whenAll(std::move(shutdowns));
    endpoint.reset();
    co_await quic::closeEndpoint(std::move(hold));
}

} // namespace

std::shared_ptr<ProtocolRouter> ProtocolRouter::start(std::shared_ptr<quic::EndpointHold> hold, Handlers handlers)
{
    std::shared_ptr<ProtocolRouter> router(new ProtocolRouter());
    auto task = startTask([hold = std::move(hold), handlers = std::move(handlers), stop = router->m_stop](
                              CancellationToken) mutable { return run(std::move(hold), std::move(handlers), stop); });
    std::lock_guard lock(router->m_mutex);
    router->m_run.emplace(std::move(task));
    return router;
}

QCoro::Task<> ProtocolRouter::close()
{
    if (m_stop.isCancelled())
        co_return;
    m_stop.cancel();
    std::optional<TaskHandle<>> task;
    {
        std::lock_guard lock(m_mutex);
        task.swap(m_run);
    }
    if (!task)
        co_return;
    std::optional<QString> failure;
    try {
        co_await task->result();
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (failure)
        throw OvriError(OvriErrorKind::Internal, *failure);
}

void ProtocolRouter::abandon()
{
    m_stop.cancel();
}

} // namespace nemba::ovri
