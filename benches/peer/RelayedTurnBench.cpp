// A turn of a paired computer's agent relayed over loopback QUIC, against the
// same turn from a direct bot over HTTPS: time to the first event and events
// per second; and an upload's throughput over each path.
//
// The relayed side is the real gateway (scripted agent, in-memory keychain)
// and the device's computer transport; the HTTPS side is the HTTP transport
// against the fake HTTPS server streaming the same events.

#include "GatewayService.h"
#include "CoreBenchMain.h"
#include "KeychainPairingStorage.h"
#include "ScriptedBackend.h"
#include "OneAgentGateway.h"
#include "TestDevice.h"
#include "fakes/TestKeychain.h"

#include "FakeHttpServer.h"
#include "GatewayRejection.h"
#include "OvriComputerTransport.h"
#include "SecretKey.h"
#include "transport/HTTPResponsesTransport.h"
#include "RunTask.h"
#include "ServingGateway.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <exception>
#include <optional>

using namespace nemba;

namespace {

// Shared by the scripted turn and the HTTPS body, so both paths carry the same number of deltas.
constexpr int deltasPerTurn = 500;
constexpr qsizetype uploadSize = 16 << 20;

// Runs a task to its end in a local event loop; rethrows its error.
using nemba::bench::run;

// Builds 500 delta updates of "word " followed by the final text "done"; BM_RelayedTurn hands a
// new copy to the backends for each iteration.
test::ScriptedBackend::Turn scriptedTurn()
{
    test::ScriptedBackend::Turn turn;
    for (int i = 0; i < deltasPerTurn; ++i)
        turn.steps.append(test::ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("word "))));
    turn.result.text = QStringLiteral("done");
    return turn;
}

// The gateway with one scripted agent and a device paired with it.
struct Relay
{
    // The device's identity.
    QByteArray key = ovri::SecretKey::generate().to_bytes();
    // Members are destroyed in reverse order, so the folder, the roster and the backend list
    // outlive the service, which is given a path into the first, a pointer to the second and a
    // callback that appends to the third. Keep them declared above it.
    QTemporaryDir scratch;
    test::OneAgentRoster roster;
    QList<std::shared_ptr<test::ScriptedBackend>> backends;
    std::unique_ptr<GatewayService> service;
    std::shared_ptr<OvriComputerTransport> device;
    std::shared_ptr<ResponsesTransport> agent;

    // Sets up the whole path in a fixed order: start the gateway, create the device's transport,
    // make a first contact, approve the device, then take the agent's transport. Each step uses
    // what the one before it produced, and run() blocks until a task ends, so the benchmarks
    // receive a relay that is ready to use.
    Relay()
    {
        GatewayService::Dependencies deps;
        deps.roster = &roster;
        deps.inboxFolder = scratch.path() + QStringLiteral("/Inbox");
        deps.storage = std::make_shared<KeychainPairingStorage>(std::make_shared<test::TestKeychain>());
        // Keeps a second reference to each backend the gateway asks for, which is how
        // BM_RelayedTurn can later load turns into it.
        deps.buildBackend = [this](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            auto backend = std::make_shared<test::ScriptedBackend>(
                BackendID::managed(QStringLiteral("local"), agentID),
                BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()});
            backends.append(backend);
            co_return backend;
        };
        deps.pathMonitor = [] { return std::make_unique<test::StillPathMonitor>(); };
        deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Bench"); };
        deps.tuneEndpoint = test::tuneForLoopback;
        service = std::make_unique<GatewayService>(std::move(deps));
        bench::startServing(*service);

        OvriComputerTransport::Dependencies transportDeps;
        // The lambda holds its own copy of the key, so it doesn't depend on this object's member.
        // The approval below derives the public key from the same bytes, so the approved identity
        // is the one the device presents.
        transportDeps.identityKey = [key = key]() -> QCoro::Task<QByteArray> { co_return QByteArray(key); };
        transportDeps.tuneEndpoint = test::tuneForLoopback;
        device = std::make_shared<OvriComputerTransport>(std::move(transportDeps));
        const QString ticket = service->ticketDescription();
        const QByteArray secret = service->pairingSecret();
        // The device isn't approved yet, so this request is expected to be turned down. Only
        // GatewayRejection is swallowed; any other error leaves the constructor and ends the
        // setup.
        try {
            (void)run(device->fetchManifest(QStringLiteral("bench"), ticket, secret, {}));
        } catch (const GatewayRejection &) {
            // Awaiting approval, as expected.
        }
        (void)run(service->approve(ovri::SecretKey::from_bytes(key).public_().to_bytes()));
        // Uses the same name, ticket and secret as the manifest request, now that the device has
        // been approved.
        agent = std::dynamic_pointer_cast<ResponsesTransport>(
            device->makeResponsesTransport(QStringLiteral("bench"), ticket, secret, QStringLiteral("writer")));
    }

    // Drops the agent and the device before stopping the gateway, so the client side is released
    // first. The gateway is passed as a parameter and stays alive throughout, because run()
    // returns only after stopRun() has finished and the service member is destroyed later still.
    ~Relay()
    {
        agent.reset();
        device.reset();
        run([](GatewayService *gateway) -> QCoro::Task<bool> {
            co_await gateway->stopRun(QStringLiteral("bench over"));
            co_return true;
        }(service.get()));
    }
};

// Figures of a single turn; firstEventMs stays 0 if no event arrives.
struct TurnFigures
{
    double firstEventMs = 0;
    int events = 0;
};

// One streamed turn: how long to its first event and how many events it had.
QCoro::Task<TurnFigures> streamTurn(std::shared_ptr<ResponsesTransport> agent, QString sessionID)
{
    ResponseCreate request;
    request.model = QStringLiteral("default");
    request.input = {ResponseInputItem::userMessage(QStringLiteral("Go"), {})};
    request.stream = true;
    TurnFigures figures;
    QElapsedTimer timer;
    timer.start();
    // Holds references to locals in this coroutine's frame. They stay valid because the response
    // is awaited to its end before the frame goes away.
    ResponseEventHandler onEvent = [&figures, &timer](ResponseStreamEvent) -> QCoro::Task<> {
        // The old count is 0 only for the first event, so later ones just add to the count.
        // Nanoseconds become milliseconds: 2500000 gives 2.5.
        if (figures.events++ == 0)
            figures.firstEventMs = double(timer.nsecsElapsed()) / 1e6;
        co_return;
    };
    QCoro::Task<OpenResponse> streaming
        = agent->createResponse(request, sessionID, QUuid::createUuid().toString(), std::move(onEvent));
    (void)co_await std::move(streaming);
    co_return figures;
}

// Takes sums over all iterations. The first-event time becomes a mean, so 6 ms over 3 iterations
// reports 2 ms, while kIsRate makes the library divide the event count by the elapsed time.
void report(benchmark::State &state, double firstEventMs, qint64 events)
{
    state.counters["first_event_ms"] = benchmark::Counter(firstEventMs / double(state.iterations()));
    state.counters["events_per_s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
}

void BM_RelayedTurn(benchmark::State &state)
{
    Relay relay;
    NembaSessionCreate create;
    create.agentID = QStringLiteral("writer");
    // The session is created once, before the loop, and every turn runs in it, so its cost isn't
    // measured.
    const NembaSession session = run(relay.agent->createSession(create, QStringLiteral("bench-session")));
    double firstEventMs = 0;
    qint64 events = 0;
    for (auto _ : state) {
        // Reloading the script happens with the clock stopped, so building 500 updates doesn't
        // count towards the turn. Assigning replaces the list, leaving each backend with exactly
        // one turn.
        state.PauseTiming();
        for (const auto &backend : relay.backends)
            backend->turns = {scriptedTurn()};
        state.ResumeTiming();
        const TurnFigures figures = run(streamTurn(relay.agent, session.id));
        firstEventMs += figures.firstEventMs;
        events += figures.events;
    }
    report(state, firstEventMs, events);
}
BENCHMARK(BM_RelayedTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Server-sent events framing: a data line, then a blank line that ends the event. The JSON must
// hold no line break, or it would be split.
QByteArray sseEvent(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// The same turn's events as an HTTPS bot streams them.
QByteArray httpsTurnBody()
{
    QByteArray body = sseEvent(R"({"type":"response.created","sequence_number":0,"response":{"id":"resp-1","status":"in_progress","model":"m","output":[],"metadata":{}}})");
    for (int i = 0; i < deltasPerTurn; ++i)
        body += sseEvent(R"({"type":"response.output_text.delta","sequence_number":)" + QByteArray::number(i + 1)
                         + R"(,"delta":"word "})");
    body += sseEvent(R"({"type":"response.completed","sequence_number":)" + QByteArray::number(deltasPerTurn + 1)
                     + R"(,"response":{"id":"resp-1","status":"completed","model":"m","metadata":{},"output":[]}})");
    return body;
}

// Registered by both HTTPS benchmarks before they create their transport, so the route exists by
// the time a request can arrive.
void serveCapabilities(test::FakeHttpServer &server)
{
    server.route("GET", "/v1/nemba/capabilities",
                 test::FakeHttpResponse::json(200, QJsonObject{{"object", "nemba:capabilities"},
                                                               {"agent_id", "writer"},
                                                               {"models", QJsonArray{}},
                                                               {"features", QJsonObject{}},
                                                               {"limits", QJsonObject{}},
                                                               {"endpoints", QJsonObject{}}}));
}

void BM_HttpsTurn(benchmark::State &state)
{
    test::FakeHttpServer server(test::FakeHttpServer::Scheme::https);
    serveCapabilities(server);
    // The body is built once, before the loop, and handed over as a single chunk, so generating
    // the events isn't part of the timed turn.
    server.route("POST", "/v1/responses", test::FakeHttpResponse::eventStream({{httpsTurnBody()}}));
    auto agent = std::make_shared<HTTPResponsesTransport>(server.url(), QStringLiteral("sk-bench"), BackendKind::responses());
    double firstEventMs = 0;
    qint64 events = 0;
    for (auto _ : state) {
        const TurnFigures figures = run(streamTurn(agent, QStringLiteral("s-1")));
        firstEventMs += figures.firstEventMs;
        events += figures.events;
    }
    report(state, firstEventMs, events);
}
BENCHMARK(BM_HttpsTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pairing and approval happen while the relay is constructed, before the loop, so only the uploads
// are timed.
void BM_RelayedUpload(benchmark::State &state)
{
    Relay relay;
    const QByteArray payload(uploadSize, 'u');
    for (auto _ : state)
        benchmark::DoNotOptimize(run(relay.agent->uploadFile(payload, QStringLiteral("bench.bin"),
                                                             QStringLiteral("application/octet-stream"),
                                                             QStringLiteral("writer"))));
    // Five uploads of 16777216 bytes count as 83886080 bytes.
    state.SetBytesProcessed(state.iterations() * uploadSize);
}
BENCHMARK(BM_RelayedUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HttpsUpload(benchmark::State &state)
{
    test::FakeHttpServer server(test::FakeHttpServer::Scheme::https);
    serveCapabilities(server);
    // The reply is canned, and its size field repeats uploadSize, so it agrees with the payload
    // sent below.
    server.route("POST", "/v1/nemba/files",
                 test::FakeHttpResponse::json(201, QJsonObject{{"id", "file-1"},
                                                               {"name", "bench.bin"},
                                                               {"mime_type", "application/octet-stream"},
                                                               {"size", uploadSize}}));
    auto agent = std::make_shared<HTTPResponsesTransport>(server.url(), QStringLiteral("sk-bench"), BackendKind::responses());
    const QByteArray payload(uploadSize, 'u');
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(agent->uploadFile(payload, QStringLiteral("bench.bin"),
                                                       QStringLiteral("application/octet-stream"), QStringLiteral("writer"))));
        // Clears the server's requests after each 16 MiB upload so that they don't pile up over
        // the run. This happens inside the timed loop.
        server.clearRequests();
    }
    state.SetBytesProcessed(state.iterations() * uploadSize);
}
BENCHMARK(BM_HttpsUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

// The BENCHMARK lines above register their functions during static initialisation, so they are
// known before main hands over to the shared runner.
int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
