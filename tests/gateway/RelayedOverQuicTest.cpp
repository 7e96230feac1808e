// A device and this computer's gateway end to end over loopback QUIC: the
// device's computer transport pairs, waits for approval, lists the agents,
// runs relayed operations on one of them and unpairs.
#include "GatewayFixture.h"
#include "GatewayLog.h"

#include "OvriComputerTransport.h"
#include "ScriptedBackend.h"
#include "transport/ManagedResponsesTransport.h"

#include "ComputerLostTurnError.h"
#include "GatewayRejection.h"
#include "SecretKey.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// One device: its own identity and computer transport.
struct Device
{
    QByteArray key = ovri::SecretKey::generate().to_bytes();
    std::shared_ptr<OvriComputerTransport> transport;

    explicit Device(std::shared_ptr<DeadlineClock> clock, ManagedLinkRecovery recovery = {},
                    OvriComputerTransport::EndpointTuning tune = tuneForLoopback)
    {
        OvriComputerTransport::Dependencies deps;
        deps.identityKey = [key = key]() -> QCoro::Task<QByteArray> { co_return QByteArray(key); };
        deps.clock = std::move(clock);
        deps.tuneEndpoint = std::move(tune);
        deps.recovery = recovery;
        transport = std::make_shared<OvriComputerTransport>(std::move(deps));
    }
    [[nodiscard]] QByteArray nodeID() const { return ovri::SecretKey::from_bytes(key).public_().to_bytes(); }
};

class RelayedOverQuic : public GatewayFixture
{
protected:
    QList<std::shared_ptr<ScriptedBackend>> backends;
    // The turns of the agent's back end, set before it is first built.
    QList<ScriptedBackend::Turn> script;

    void SetUp() override
    {
        ScriptedBackend::Turn hello;
        hello.steps = {ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Hello "))),
                       ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("there")))};
        hello.result.text = QStringLiteral("Hello there");
        script = {hello};
        ManifestAgent writer;
        writer.id = QStringLiteral("writer");
        writer.kind = QStringLiteral("hermes");
        writer.name = QStringLiteral("Writer");
        roster.list = {writer};
        GatewayService::Dependencies deps = dependencies();
        deps.buildBackend = [this](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            auto backend = std::make_shared<ScriptedBackend>(
                BackendID::managed(QStringLiteral("local"), agentID),
                BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()});
            backend->turns = script;
            backends.append(backend);
            co_return backend;
        };
        service = std::make_unique<GatewayService>(std::move(deps));
        wait(service->initialLoad());
        startServing();
    }

    [[nodiscard]] QString ticket() const { return service->ticketDescription(); }

    // Pairs `device` as the pairing code tells it to, then approves it here.
    void pair(Device &device, const QString &computerID)
    {
        try {
            (void)wait(device.transport->fetchManifest(computerID, ticket(), service->pairingSecret(), {}));
            ADD_FAILURE() << "admitted before approval";
        } catch (const GatewayRejection &rejection) {
            EXPECT_EQ(rejection.status(), GatewayAdmissionStatus::pendingApproval);
        }
        (void)wait(service->approve(device.nodeID()));
    }

    std::shared_ptr<ResponsesTransport> agent(Device &device, const QString &computerID, const QByteArray &secret)
    {
        return std::dynamic_pointer_cast<ResponsesTransport>(
            device.transport->makeResponsesTransport(computerID, ticket(), secret, QStringLiteral("writer")));
    }
};

TEST_F(RelayedOverQuic, ADevicePairsRunsATurnAndUnpairs)
{
    Device device(deadlines);
    const QByteArray secret = service->pairingSecret();
    pair(device, QStringLiteral("desk"));
    EXPECT_EQ(log.count(QStringLiteral("phone %1 proved the secret; awaiting approval").arg(shortID(device.nodeID()))), 1);

    const GatewayManifest manifest = wait(device.transport->fetchManifest(QStringLiteral("desk"), ticket(), secret, {}));
    ASSERT_EQ(manifest.agents.size(), 1);
    EXPECT_EQ(manifest.agents.constFirst().id, QStringLiteral("writer"));

    const auto writer = agent(device, QStringLiteral("desk"), secret);
    ASSERT_TRUE(writer);
    NembaSessionCreate create;
    create.agentID = QStringLiteral("writer");
    const NembaSession session = wait(writer->createSession(create, QStringLiteral("key-1")));
    ResponseCreate request;
    request.model = QStringLiteral("default");
    request.input = {ResponseInputItem::userMessage(QStringLiteral("Hi"), {})};
    request.stream = true;
    QStringList deltas;
    ResponseEventHandler onEvent = [&deltas](ResponseStreamEvent event) -> QCoro::Task<> {
        if (event.delta)
            deltas.append(*event.delta);
        co_return;
    };
    const OpenResponse response
        = wait(writer->createResponse(request, session.id, QStringLiteral("turn-1"), std::move(onEvent)));
    EXPECT_EQ(deltas, (QStringList{QStringLiteral("Hello "), QStringLiteral("there")}));
    EXPECT_EQ(response.status, QStringLiteral("completed"));

    // The device's own file is its own.
    const NembaFile file = wait(writer->uploadFile("notes", QStringLiteral("a.txt"), QStringLiteral("text/plain"),
                                                   QStringLiteral("writer")));
    EXPECT_EQ(wait(writer->downloadFile(file.id, FileRepresentation::original)), QByteArray("notes"));

    Device other(deadlines);
    pair(other, QStringLiteral("desk"));
    const auto stranger = agent(other, QStringLiteral("desk"), secret);
    try {
        (void)wait(stranger->downloadFile(file.id, FileRepresentation::original));
        ADD_FAILURE() << "another device read the file";
    } catch (const ResponsesTransportError &error) {
        EXPECT_EQ(error.code(), QStringLiteral("nemba:file_not_found"));
    }

    EXPECT_TRUE(wait(device.transport->unpair(QStringLiteral("desk"), ticket(), secret)));
    EXPECT_TRUE(waitUntil(
        [&] { return log.count(QStringLiteral("phone %1 unpaired itself").arg(shortID(device.nodeID()))) == 1; }));
    EXPECT_FALSE(device.transport->hasConnection(QStringLiteral("desk")));
}

// An approval the agent asks for during one device's turn belongs to the
// session: another of the person's paired devices sees it and answers it.
TEST_F(RelayedOverQuic, ASecondDeviceSeesAndAnswersTheFirstDevicesPendingApproval)
{
    BackendInteraction ask;
    ask.id = QStringLiteral("ask-1");
    ask.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Run it?"), std::nullopt, {BackendApprovalChoice{QStringLiteral("yes"), QStringLiteral("Yes")}}));
    AsyncResult<void> gate;
    ScriptedBackend::Turn asking;
    asking.steps = {ScriptedBackend::update(BackendUpdate::interaction(ask)), ScriptedBackend::wait(gate)};
    asking.result.text = QStringLiteral("Ran it");
    script = {asking};

    const QByteArray secret = service->pairingSecret();
    Device first(deadlines);
    pair(first, QStringLiteral("desk"));
    Device second(deadlines);
    pair(second, QStringLiteral("desk"));
    const auto mine = agent(first, QStringLiteral("desk"), secret);
    const auto theirs = agent(second, QStringLiteral("desk"), secret);

    NembaSessionCreate create;
    create.agentID = QStringLiteral("writer");
    const NembaSession session = wait(mine->createSession(create, QStringLiteral("key-1")));
    ResponseCreate request;
    request.model = QStringLiteral("default");
    request.input = {ResponseInputItem::userMessage(QStringLiteral("Run"), {})};
    request.stream = true;
    QStringList events;
    bool ended = false;
    auto run = [&]() -> QCoro::Task<> {
        ResponseEventHandler onEvent = [&events](ResponseStreamEvent event) -> QCoro::Task<> {
            events.append(event.type);
            co_return;
        };
        QCoro::Task<OpenResponse> streaming
            = mine->createResponse(request, session.id, QStringLiteral("turn-1"), std::move(onEvent));
        (void)co_await std::move(streaming);
        ended = true;
    };
    QCoro::Task<> running = run();
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("response.output_item.added")); }));
    ASSERT_EQ(backends.size(), 1);
    backends.first()->pending = {ask};

    const auto idsOf = [](const QList<BackendInteraction> &interactions) {
        QStringList ids;
        for (const BackendInteraction &interaction : interactions)
            ids.append(interaction.id);
        return ids;
    };
    EXPECT_EQ(idsOf(wait(mine->pendingInteractions(session.id))), QStringList{QStringLiteral("ask-1")});
    EXPECT_EQ(idsOf(wait(theirs->pendingInteractions(session.id))), QStringList{QStringLiteral("ask-1")});
    const BackendInteraction answered = wait(theirs->resolveInteraction(
        session.id, QStringLiteral("ask-1"), BackendInteractionResolution::approval(QStringLiteral("yes"))));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    EXPECT_EQ(backends.first()->resolutions.size(), 1);

    gate.resolve();
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

// The device's link is given up after 600 ms of silence instead of 10 s.
void tuneForQuickDrops(ovri::EndpointOptions &options)
{
    tuneForLoopback(options);
    options.keep_alive = std::chrono::milliseconds(200);
    options.idle_timeout = std::chrono::milliseconds(600);
}

// Waits up to `realMs` for `done` while `clock` keeps up with real time, for
// the waits of both sides that run on it.
bool waitKeepingTime(ManualClock &clock, const std::function<bool()> &done, int realMs)
{
    QElapsedTimer timer;
    timer.start();
    const Instant start = clock.now();
    while (!done() && timer.elapsed() < realMs) {
        pumpEvents(2);
        clock.advanceTo(start + std::chrono::milliseconds(timer.elapsed()));
    }
    return done();
}

// A streamed turn on the device, its words as they come.
struct StreamedTurn
{
    QStringList words;
    std::optional<OpenResponse> response;
    QString failure;
    bool ended = false;
};

QCoro::Task<> streamTurn(std::shared_ptr<ResponsesTransport> writer, QString sessionID, std::shared_ptr<StreamedTurn> turn)
{
    ResponseCreate request;
    request.model = QStringLiteral("default");
    request.input = {ResponseInputItem::userMessage(QStringLiteral("Write"), {})};
    request.stream = true;
    ResponseEventHandler onEvent = [turn](ResponseStreamEvent event) -> QCoro::Task<> {
        if (event.delta)
            turn->words.append(*event.delta);
        co_return;
    };
    try {
        QCoro::Task<OpenResponse> streaming = writer->createResponse(request, sessionID, QStringLiteral("turn-1"), onEvent);
        turn->response = co_await std::move(streaming);
    } catch (const std::exception &error) {
        turn->failure = describeError(error);
    }
    turn->ended = true;
}

} // namespace

// A paired device whose link is given up quickly and waits on the test's
// clock, streaming a turn of the agent.
class TurnOverQuic : public RelayedOverQuic
{
protected:
    std::unique_ptr<Device> device;
    std::shared_ptr<ResponsesTransport> writer;
    std::shared_ptr<StreamedTurn> turn = std::make_shared<StreamedTurn>();

    // The agent's turn plays `steps` (and answers `text`); back once the first word is in.
    void startTurn(QList<ScriptedBackend::Step> steps, const QString &text = QString())
    {
        ScriptedBackend::Turn writing;
        writing.steps = std::move(steps);
        writing.result.text = text;
        script = {writing};
        pairedSecret = service->pairingSecret();
        device = std::make_unique<Device>(deadlines, ManagedLinkRecovery{&clock}, tuneForQuickDrops);
        pair(*device, QStringLiteral("desk"));
        writer = agent(*device, QStringLiteral("desk"), pairedSecret);
        NembaSessionCreate create;
        create.agentID = QStringLiteral("writer");
        const NembaSession session = wait(writer->createSession(create, QStringLiteral("key-1")));
        sessionID = session.id;
        streamTurn(writer, sessionID, turn);
        ASSERT_TRUE(waitUntil([&] { return turn->words.size() == 1; }));
    }

    QString sessionID;
    QByteArray pairedSecret;
};

// Each cut lasts long enough for the device to give its link up; the agent
// goes on meanwhile, and the device, back, gets the rest of the reply once.
TEST_F(TurnOverQuic, ATurnOutlivesCutsOfItsLinkAndGetsItsWholeReplyOnce)
{
    AsyncResult<void> second;
    AsyncResult<void> third;
    startTurn({ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w1 "))), ScriptedBackend::wait(second),
               ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w2 "))), ScriptedBackend::wait(third),
               ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w3 ")))},
              QStringLiteral("w1 w2 w3 "));
    const std::shared_ptr<ovri::Endpoint> endpoint = service->run()->endpoint();
    for (AsyncResult<void> *gate : {&second, &third}) {
        endpoint->test_black_hole(true);
        gate->resolve();
        // Long enough for the device to drop the link and try again in vain.
        EXPECT_FALSE(waitKeepingTime(clock, [&] { return turn->ended; }, 1500));
        endpoint->test_black_hole(false);
        const qsizetype words = gate == &second ? 2 : 3;
        EXPECT_TRUE(waitKeepingTime(clock, [&] { return turn->words.size() == words; }, 10000));
    }
    ASSERT_TRUE(waitKeepingTime(clock, [&] { return turn->ended; }, 10000));
    EXPECT_EQ(turn->words.join(u'|').toStdString(), "w1 |w2 |w3 ");
    ASSERT_TRUE(turn->response) << turn->failure.toStdString();
    EXPECT_EQ(turn->response->status, QStringLiteral("completed"));
    EXPECT_EQ(backends.size(), 1);
    EXPECT_EQ(backends.constFirst()->inputs.size(), 1) << "the turn ran once";
}

// While the reply waits for the computer, the device lets its link go (as a
// network change has it do): the reply waits on, and gets the rest once the
// computer is back, neither stopped here nor there.
TEST_F(TurnOverQuic, AReplyWaitingForItsComputerOutlivesItsLinkBeingResetMeanwhile)
{
    AsyncResult<void> second;
    startTurn({ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w1 "))), ScriptedBackend::wait(second),
               ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w2 ")))},
              QStringLiteral("w1 w2 "));
    const std::shared_ptr<ovri::Endpoint> endpoint = service->run()->endpoint();
    endpoint->test_black_hole(true);
    second.resolve();
    // The link is given up and the reply dials again, in vain.
    EXPECT_FALSE(waitKeepingTime(clock, [&] { return turn->ended; }, 1500));
    // Back, and the device hears of a network change at once.
    endpoint->test_black_hole(false);
    wait(device->transport->resetLink(QStringLiteral("desk")));
    ASSERT_TRUE(waitKeepingTime(clock, [&] { return turn->ended; }, 10000));
    ASSERT_TRUE(turn->response) << turn->failure.toStdString();
    EXPECT_EQ(turn->response->status, QStringLiteral("completed"));
    EXPECT_EQ(turn->words.join(u'|').toStdString(), "w1 |w2 ");
    EXPECT_FALSE(backends.constFirst()->sendTokens.value(0).isCancelled());
}

// The gateway's Nemba restarts mid-turn: the turn went with it, and the device says so.
TEST_F(TurnOverQuic, ATurnLostWithARestartedComputerEndsSayingSo)
{
    startTurn({ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w1 "))),
               ScriptedBackend::wait(AsyncResult<void>())});
    wait(service->stopRun(QStringLiteral("quit")));
    service.reset();
    startServing();
    ASSERT_TRUE(waitKeepingTime(clock, [&] { return turn->ended; }, 10000));
    EXPECT_FALSE(turn->response);
    EXPECT_EQ(turn->failure, ComputerLostTurnError::sentence);
}

// The computer forgets the device mid-turn: the turn ends saying so, and from
// then on nothing the device asks for reaches the computer, until it pairs again.
TEST_F(TurnOverQuic, AForgottenDeviceIsToldSoAndSendsNothingMoreUntilItPairsAgain)
{
    startTurn({ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("w1 "))),
               ScriptedBackend::wait(AsyncResult<void>())});
    wait(service->forget(device->nodeID()));
    ASSERT_TRUE(waitKeepingTime(clock, [&] { return turn->ended; }, 10000));
    EXPECT_EQ(turn->failure, GatewayRejection::notPairedSentence);
    ASSERT_TRUE(waitUntil([&] { return backends.constFirst()->sendTokens.value(0).isCancelled(); }))
        << "the computer stopped the forgotten device's turn";
    // What the gateway hears of the device from now on: nothing.
    const auto heard = [&] {
        const QStringList lines = log.lines();
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.startsWith(QLatin1String("accepted connection")) || line.startsWith(QLatin1String("relayed"))
                || line.startsWith(QLatin1String("stream refused")) || line.startsWith(QLatin1String("auth failed"));
        });
    };
    const qsizetype before = heard();
    for (int round = 0; round < 3; ++round) {
        EXPECT_THROW((void)wait(writer->listSessions(QStringLiteral("writer"), std::nullopt)), GatewayRejection);
        EXPECT_THROW((void)wait(writer->pendingInteractions(sessionID)), GatewayRejection);
        EXPECT_THROW((void)wait(device->transport->fetchManifest(QStringLiteral("desk"), ticket(), pairedSecret, {})),
                     GatewayRejection);
    }
    pumpEvents();
    EXPECT_EQ(heard(), before);

    // A new code: asked again, approved, served.
    pair(*device, QStringLiteral("desk"));
    const auto again = agent(*device, QStringLiteral("desk"), service->pairingSecret());
    EXPECT_NO_THROW((void)wait(again->listSessions(QStringLiteral("writer"), std::nullopt)));
}
