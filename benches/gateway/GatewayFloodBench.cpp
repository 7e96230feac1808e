// The gateway on loopback under a half-open QUIC flood, as a stranger on the
// same machine sends it: Initials that each open a handshake and never go on,
// 720 a second for 20 s from four addresses. What the process holds before,
// at its highest and once the handshakes are over, and how long the paired
// device waits for its answers meanwhile.
//
// The gateway is the real one (in-memory keychain, one listed agent); the
// paired device is the tests' scripted device, the flood their Initial flood.

#include "GatewayService.h"
#include "CoreBenchMain.h"
#include "HalfOpenFlood.h"
#include "KeychainPairingStorage.h"
#include "OneAgentGateway.h"
#include "TestDevice.h"
#include "fakes/TestKeychain.h"

#include "NembaWire.h"
#include "RunTask.h"
#include "ServingGateway.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace nemba;

namespace {

constexpr int floodPerSecond = 720;
constexpr int floodSeconds = 20;
// Past the stack's 10 s handshake time-out.
constexpr int afterMs = 12'000;

using nemba::bench::run;
using nemba::bench::settle;

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

double heapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

// The gateway with one listed agent and a device paired with it.
struct Gateway
{
    QTemporaryDir scratch;
    test::OneAgentRoster roster;
    std::unique_ptr<GatewayService> service;
    test::TestDevice device;

    Gateway()
    {
        GatewayService::Dependencies deps;
        deps.roster = &roster;
        deps.inboxFolder = scratch.path() + QStringLiteral("/Inbox");
        deps.storage = std::make_shared<KeychainPairingStorage>(std::make_shared<test::TestKeychain>());
        deps.buildBackend = [](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            throw std::runtime_error("no back end for " + agentID.toStdString());
            co_return std::shared_ptr<AgentBackend>();
        };
        deps.pathMonitor = [] { return std::make_unique<test::StillPathMonitor>(); };
        deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Bench"); };
        deps.tuneEndpoint = test::tuneForLoopback;
        service = std::make_unique<GatewayService>(std::move(deps));
        bench::startServing(*service);
        run([](Gateway *self) -> QCoro::Task<bool> {
            // Named: GCC 12 mishandles temporaries in an awaited call.
            const ovri::EndpointAddr target = self->address();
            co_await self->device.connect(target);
            co_return true;
        }(this));
        (void)ask(device.proofFor(service->pairingSecret(), service->gatewayNodeID()));
        (void)run(service->approve(device.nodeID()));
    }

    ~Gateway()
    {
        run([](GatewayService *gateway) -> QCoro::Task<bool> {
            co_await gateway->stopRun(QStringLiteral("bench over"));
            co_return true;
        }(service.get()));
    }

    [[nodiscard]] ovri::EndpointAddr address() const
    {
        const auto &endpoint = service->run()->endpoint();
        return ovri::EndpointAddr(endpoint->id(), std::nullopt, {endpoint->bound_sockets().constFirst()});
    }

    // A manifest request with its status byte; what came back.
    test::StreamAnswer ask(const QByteArray &proof)
    {
        const QByteArray header = test::TestDevice::header(proof, std::uint8_t(GatewayRequestType::listAgentsWithStatus));
        return run(device.request(header));
    }
};

void BM_HalfOpenFlood(benchmark::State &state)
{
    for (auto _ : state) {
        Gateway gateway;
        const QByteArray proof(32, '\0');
        for (int i = 0; i < 3; ++i)
            (void)gateway.ask(proof);
        const double residentBefore = residentMiB();
        const double heapBefore = heapMiB();
        double residentPeak = residentBefore;
        double heapPeak = heapBefore;
        QTimer sampler;
        sampler.setInterval(50);
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            residentPeak = std::max(residentPeak, residentMiB());
            heapPeak = std::max(heapPeak, heapMiB());
        });
        sampler.start();

        test::HalfOpenFlood flood({QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5"),
                                   QStringLiteral("127.0.0.6")},
                                  gateway.address().direct_addresses().constFirst(), NembaWire::gatewayAlpn(),
                                  floodPerSecond * floodSeconds, floodPerSecond);
        qint64 longestMs = 0;
        int unanswered = 0;
        while (!flood.isFinished()) {
            QElapsedTimer took;
            took.start();
            const test::StreamAnswer answer = gateway.ask(proof);
            longestMs = std::max(longestMs, took.elapsed());
            if (!answer.finished || answer.bytes.left(1) != QByteArray(1, char(GatewayAdmissionStatus::admitted)))
                ++unanswered;
            settle(50);
        }
        settle(afterMs);
        sampler.stop();
        const test::HalfOpenFlood::Report report = flood.report();
        state.counters["rss_before_MiB"] = residentBefore;
        state.counters["rss_peak_MiB"] = residentPeak;
        state.counters["rss_after_MiB"] = residentMiB();
        state.counters["heap_before_MiB"] = heapBefore;
        state.counters["heap_peak_MiB"] = heapPeak;
        state.counters["heap_after_MiB"] = heapMiB();
        state.counters["longest_answer_ms"] = double(longestMs);
        state.counters["unanswered"] = unanswered;
        state.counters["initials"] = report.sent;
        state.counters["retries"] = report.retries;
    }
}
BENCHMARK(BM_HalfOpenFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
