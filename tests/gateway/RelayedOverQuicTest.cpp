// A device and this computer's gateway end to end over loopback QUIC: the
// device's computer transport pairs, waits for approval, lists the agents,
// runs relayed operations on one of them and unpairs.
#include "GatewayFixture.h"
#include "GatewayLog.h"

#include "OvriComputerTransport.h"
#include "ScriptedBackend.h"
#include "transport/ManagedResponsesTransport.h"

#include "GatewayRejection.h"
#include "SecretKey.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// One device: its own identity and computer transport.
struct Device
{
    QByteArray key = ovri::SecretKey::generate().to_bytes();
    std::shared_ptr<OvriComputerTransport> transport;

    explicit Device(std::shared_ptr<DeadlineClock> clock)
    {
        OvriComputerTransport::Dependencies deps;
        deps.identityKey = [key = key]() -> QCoro::Task<QByteArray> { co_return QByteArray(key); };
        deps.clock = std::move(clock);
        deps.tuneEndpoint = tuneForLoopback;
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

} // namespace
