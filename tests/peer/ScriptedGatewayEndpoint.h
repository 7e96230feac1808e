/*
 * Runs a real endpoint inside the test process and plays the gateway's side of the protocol. The
 * constructor binds and starts an accept loop; each incoming connection gets its own task, which
 * sends the version frame or reads request streams, depending on the ALPN. What arrives is
 * recorded in `connectedAlpns` and `requests` for the test to inspect, while `answer` and
 * `versionInfo` are consulted at the moment they are needed. Set them before the device connects
 * if its first exchange depends on them.
 */
#pragma once

#include "TestDevice.h"

#include "BiStream.h"
#include "Connection.h"
#include "Endpoint.h"
#include "EndpointTicket.h"
#include "GatewayFrames.h"
#include "Incoming.h"
#include "NembaWire.h"
#include "RecvStream.h"
#include "SendStream.h"

#include "TestSupport.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/system/Log.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

namespace nemba::test {

// A computer's gateway as a test scripts it, on loopback: it accepts the
// ALPNs it is given, answers the version probe with `versionInfo`, and hands
// each request stream (after the proof and type byte) to `answer`.
class ScriptedGatewayEndpoint
{
public:
    // The stream is handed over with its first 33 bytes already read, so an answer that reads on
    // starts at the request's body.
    struct Request
    {
        QByteArray proof;
        std::uint8_t type = 0;
        std::shared_ptr<ovri::BiStream> stream;
    };
    using Answer = std::function<QCoro::Task<>(Request)>;

    // May stay empty: requests are then recorded and get no reply.
    Answer answer;
    GatewayVersionInfo versionInfo{4, 4};
    // One entry per completed connection, repeats included. Closing links does not shorten it.
    QList<QByteArray> connectedAlpns;
    QList<Request> requests;

    explicit ScriptedGatewayEndpoint(QList<QByteArray> alpns = {NembaWire::gatewayAlpn(), NembaWire::versionProbeAlpn()})
    {
        ovri::EndpointOptions options;
        tuneForLoopback(options);
        options.alpns = std::move(alpns);
        // Binding has finished before the loop starts, and ticket() and addr() can be used as soon
        // as the constructor returns.
        m_endpoint = runSyncBind(options);
        auto loop = [this](CancellationToken token) -> QCoro::Task<> { co_await acceptLoop(token); };
        m_loop.emplace(startTask(std::move(loop)));
    }
    ~ScriptedGatewayEndpoint()
    {
        // This handle covers the accept loop alone. The handles of the per-connection tasks are
        // not kept, so their connections are ended by closing the links.
        m_loop->cancel();
        for (const auto &link : std::as_const(m_links))
            link->close(0, QByteArray());
    }

    [[nodiscard]] QString ticket() const { return ovri::EndpointTicket::from_addr(addr()).toString(); }
    [[nodiscard]] ovri::EndpointAddr addr() const
    {
        // No relay is named, so a device has just this one direct address to dial. constFirst()
        // needs at least one bound socket.
        return ovri::EndpointAddr(m_endpoint->id(), std::nullopt, {m_endpoint->bound_sockets().constFirst()});
    }
    [[nodiscard]] QByteArray nodeID() const { return m_endpoint->id().to_bytes(); }
    [[nodiscard]] int connections(const QByteArray &alpn) const { return int(connectedAlpns.count(alpn)); }
    // Closes every accepted link, as a computer going away would.
    void closeLinks()
    {
        // The accept loop keeps running, so a device can connect again afterwards and its new link
        // joins the emptied list.
        for (const auto &link : std::as_const(m_links))
            link->close(0, QByteArrayLiteral("bye"));
        m_links.clear();
    }

    // Answers: a status byte, then a manifest naming `agent` when admitted.
    static QCoro::Task<> statusAndManifest(std::shared_ptr<ovri::BiStream> stream, std::uint8_t status,
                                           QString agent = QStringLiteral("writer"))
    {
        const auto send = stream->send();
        // Named locals keep the bytes alive in the coroutine frame across each co_await.
        const QByteArray statusByte(1, char(status));
        co_await send->write_all(statusByte);
        // Status 0 means admitted. With any other value the reader gets that one byte and then the
        // end of the stream.
        if (status == 0) {
            GatewayManifest manifest;
            ManifestAgent entry;
            entry.id = agent;
            entry.name = agent;
            manifest.agents = {entry};
            manifest.isComplete = true;
            const QByteArray frame = JSONFraming::encodeManifest(manifest);
            co_await send->write_all(frame);
        }
        co_await send->finish();
    }

private:
    static std::shared_ptr<ovri::Endpoint> runSyncBind(ovri::EndpointOptions options)
    {
        return runSync(ovri::Endpoint::bind(std::move(options)));
    }

    QCoro::Task<> acceptLoop(CancellationToken token)
    {
        while (!token.isCancelled()) {
            auto next = m_endpoint->accept_next();
            const std::shared_ptr<ovri::Incoming> incoming = co_await untilCancelled(std::move(next), token);
            // A null result ends accepting for good; nothing restarts the loop.
            if (!incoming)
                co_return;
            // A task per connection lets the loop accept the next one while a gateway link stays
            // open. The lambda itself is handed to startTask because a coroutine lambda's captures
            // live in the lambda object, not in the coroutine frame.
            auto serve = [this, incoming](CancellationToken) -> QCoro::Task<> {
                // An exception is the normal way out of the endless stream loop in
                // serveConnection, and it must end this connection alone.
                try {
                    co_await serveConnection(incoming);
                } catch (const std::exception &) {
                }
            };
            (void)startTask(std::move(serve));
        }
    }

    QCoro::Task<> serveConnection(std::shared_ptr<ovri::Incoming> incoming)
    {
        const auto accepting = co_await incoming->accept();
        const QByteArray alpn = co_await accepting->alpn();
        const auto link = co_await accepting->connect();
        // Recorded after the handshake, so a connection that fails earlier is not counted.
        connectedAlpns.append(alpn);
        m_links.append(link);
        // The device opens the stream and the reply is sent without reading from it. `m_links`
        // still holds the link after the return.
        if (alpn == NembaWire::versionProbeAlpn()) {
            const auto stream = co_await link->accept_bi();
            const auto send = stream->send();
            const QByteArray frame = JSONFraming::encodeVersionInfo(versionInfo);
            co_await send->write_all(frame);
            co_await send->finish();
            co_return;
        }
        if (alpn != NembaWire::gatewayAlpn())
            co_return;
        while (true) {
            const auto stream = co_await link->accept_bi();
            const auto recv = stream->recv();
            Request request;
            // Heads are read here, not in the answer's task, so `requests` keeps the order in
            // which streams were accepted.
            request.proof = co_await recv->read_exact(32);
            const QByteArray type = co_await recv->read_exact(1);
            // char may be signed: byte 0xC8 would read as -56, and the cast restores 200.
            request.type = std::uint8_t(type.at(0));
            request.stream = stream;
            requests.append(request);
            if (answer) {
                // Copies of the answer and the request let this task outlast the loop turn, and
                // replacing `answer` later affects new requests only.
                auto run = [answer = answer, request](CancellationToken) -> QCoro::Task<> {
                    try {
                        co_await answer(request);
                    } catch (const std::exception &) {
                    }
                };
                (void)startTask(std::move(run));
            }
        }
    }

    std::shared_ptr<ovri::Endpoint> m_endpoint;
    std::optional<TaskHandle<>> m_loop;
    QList<std::shared_ptr<ovri::Connection>> m_links;
};

} // namespace nemba::test
