#pragma once

#include "BiStream.h"
#include "Connection.h"
#include "Endpoint.h"
#include "EndpointBuilder.h"
#include "Incoming.h"
#include "OvriError.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "TestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace nemba::ovri::testing {

inline const QByteArray alpnA = QByteArrayLiteral("nemba/a");
inline const QByteArray alpnB = QByteArrayLiteral("nemba/b");

template<typename T>
T wait(QCoro::Task<T> task)
{
    return test::runSync(std::move(task));
}

// The error a task ends with; a test failure when it succeeds.
template<typename T>
OvriError failureOf(QCoro::Task<T> task)
{
    try {
        test::runSync(std::move(task));
    } catch (const OvriError &error) {
        return error;
    }
    ADD_FAILURE() << "no OvriError";
    return OvriError(OvriErrorKind::Internal, QStringLiteral("<none>"));
}

inline OvriError failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const OvriError &error) {
        return error;
    }
    ADD_FAILURE() << "no OvriError";
    return OvriError(OvriErrorKind::Internal, QStringLiteral("<none>"));
}

// The minimal preset plus the stack's test switches.
class TestPreset final : public Preset
{
public:
    explicit TestPreset(quic::TestSettings settings)
        : m_settings(std::move(settings))
    {
    }
    void apply(std::shared_ptr<EndpointBuilder> builder) override
    {
        builder->apply_minimal();
        builder->test_settings(m_settings);
    }

private:
    quic::TestSettings m_settings;
};

struct LocalOptions
{
    QList<QByteArray> alpns{alpnA};
    quic::TestSettings test;
    std::optional<QByteArray> secret;
    QString bindAddr = QStringLiteral("127.0.0.1:0");
};

inline std::shared_ptr<Endpoint> bindLocal(LocalOptions local = {})
{
    EndpointOptions options;
    options.preset = std::make_shared<TestPreset>(local.test);
    options.bind_addr = local.bindAddr;
    options.alpns = local.alpns;
    options.secret_key = local.secret;
    return wait(Endpoint::bind(options));
}

// The endpoint's identity at its first bound socket.
inline EndpointAddr addrOf(const std::shared_ptr<Endpoint> &endpoint)
{
    return EndpointAddr(endpoint->id(), std::nullopt, {endpoint->bound_sockets().constFirst()});
}

inline QCoro::Task<std::shared_ptr<Connection>> acceptOne(std::shared_ptr<Endpoint> server)
{
    auto incoming = co_await server->accept_next();
    if (!incoming)
        throw OvriError(OvriErrorKind::Closed, QStringLiteral("endpoint closed"));
    auto accepting = co_await incoming->accept();
    co_return co_await accepting->connect();
}

struct ConnectedPair
{
    std::shared_ptr<Endpoint> server;
    std::shared_ptr<Endpoint> client;
    std::shared_ptr<Connection> serverConn;
    std::shared_ptr<Connection> clientConn;
};

inline QCoro::Task<ConnectedPair> connectPairTask(std::shared_ptr<Endpoint> server, std::shared_ptr<Endpoint> client,
                                                   QByteArray alpn)
{
    auto accepted = acceptOne(server);
    auto clientConn = co_await client->connect(addrOf(server), alpn);
    auto serverConn = co_await accepted;
    co_return ConnectedPair{server, client, serverConn, clientConn};
}

inline ConnectedPair connectPair(LocalOptions serverOptions = {}, LocalOptions clientOptions = {})
{
    auto server = bindLocal(serverOptions);
    auto client = bindLocal(clientOptions);
    return wait(connectPairTask(server, client, serverOptions.alpns.constFirst()));
}

} // namespace nemba::ovri::testing
