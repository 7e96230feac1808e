// The QUIC engine on loopback: how long an authenticated handshake takes, and
// how fast one stream carries 100 MiB from one endpoint to another.

#include "BiStream.h"
#include "Connection.h"
#include "CoreBenchMain.h"
#include "Endpoint.h"
#include "EndpointBuilder.h"
#include "Incoming.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "RunTask.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <exception>
#include <optional>

using namespace nemba::ovri;

namespace {

// Both endpoints are bound with this protocol name and the client dials with it; QUIC's handshake
// fails when the two sides share no ALPN.
const QByteArray alpn = QByteArrayLiteral("nemba/bench");

// Runs a task to its end in a local event loop; rethrows its error.
using nemba::bench::run;

// Port 0 lets the system pick a free port, so two endpoints can live in one process; connect()
// reads the real port back from bound_sockets().
std::shared_ptr<Endpoint> bindLoopback()
{
    EndpointOptions options;
    options.preset = preset_minimal();
    options.bind_addr = QStringLiteral("127.0.0.1:0");
    options.alpns = QList<QByteArray>{alpn};
    return run(Endpoint::bind(options));
}

// Takes the endpoint by value, so the coroutine's frame keeps it alive across the awaits.
QCoro::Task<std::shared_ptr<Connection>> acceptOne(std::shared_ptr<Endpoint> server)
{
    auto incoming = co_await server->accept_next();
    auto accepting = co_await incoming->accept();
    co_return co_await accepting->connect();
}

struct Pair
{
    std::shared_ptr<Connection> client;
    std::shared_ptr<Connection> server;
};

QCoro::Task<Pair> connect(std::shared_ptr<Endpoint> server, std::shared_ptr<Endpoint> client)
{
    // A QCoro task starts running when it is called, so the server is already accepting while the
    // client dials. Awaiting it here instead would hang, as no client would have dialled yet.
    auto accepted = acceptOne(server);
    const EndpointAddr addr(server->id(), std::nullopt, {server->bound_sockets().first()});
    auto conn = co_await client->connect(addr, alpn);
    auto accepting = co_await accepted;
    co_return Pair{conn, accepting};
}

void BM_Handshake(benchmark::State &state)
{
    auto server = bindLoopback();
    auto client = bindLoopback();
    // Both endpoints are bound before the loop, so an iteration times the connection and the two
    // close calls, not the binding.
    for (auto _ : state) {
        Pair pair = run(connect(server, client));
        benchmark::DoNotOptimize(pair.client.get());
        pair.client->close(0, {});
        pair.server->close(0, {});
    }
    run(client->close().then([] { return true; }));
    run(server->close().then([] { return true; }));
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<qsizetype> transferConcurrently(Pair pair, QByteArray payload)
{
    // The reader runs while the writer writes, as a real transfer does.
    auto bi = co_await pair.client->open_bi();
    auto send = bi->send();
    // Opening a QUIC stream sends nothing by itself; the peer learns of it from the first data.
    // Without this byte accept_bi() would wait forever.
    co_await send->write_all(payload.left(1));
    auto accepted = co_await pair.server->accept_bi();
    auto recv = accepted->recv();
    // The stream is a parameter, not a capture: parameters move into the coroutine's frame, while
    // captures would die with this temporary lambda. An empty chunk marks the end of the stream.
    auto reading = [](std::shared_ptr<RecvStream> recv) -> QCoro::Task<qsizetype> {
        qsizetype received = 0;
        for (;;) {
            const QByteArray chunk = co_await recv->read(65536);
            if (chunk.isEmpty())
                co_return received;
            received += chunk.size();
        }
    }(recv);
    co_await send->write_all(payload.mid(1));
    // Must come before awaiting the reader, which returns only once the stream has ended.
    co_await send->finish();
    co_return co_await reading;
}

void BM_StreamThroughput(benchmark::State &state)
{
    const qsizetype size = 100 << 20;
    const QByteArray payload(size, 'q');
    auto server = bindLoopback();
    auto client = bindLoopback();
    // One connection serves all iterations, each on a new stream, so the handshake stays out of
    // the figure.
    Pair pair = run(connect(server, client));
    for (auto _ : state) {
        const qsizetype received = run(transferConcurrently(pair, payload));
        if (received != size)
            state.SkipWithError("short transfer");
    }
    // Three iterations of 104857600 bytes give 314572800 bytes.
    state.SetBytesProcessed(state.iterations() * size);
    pair.client->close(0, {});
    run(client->close().then([] { return true; }));
    run(server->close().then([] { return true; }));
}
BENCHMARK(BM_StreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
