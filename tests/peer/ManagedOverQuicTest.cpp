// The managed end-to-end cases over loopback QUIC: the registry reaches the
// computer through the device's live computer transport, and this computer's
// real gateway serves the operations with a scripted agent behind it.
#include "ManagedEndToEndCases.h"

#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "OvriComputerTransport.h"
#include "OneAgentGateway.h"
#include "TestDevice.h"

#include "GatewayRejection.h"
#include "SecretKey.h"
#include "fakes/TestDeadlineClock.h"
#include "fakes/TestKeychain.h"

#include <QTemporaryDir>

using namespace nemba;
using namespace nemba::test;

namespace {

// The agent as the cases describe it, as a back end of this computer. Each
// call is noted as "<operation> <arguments>".
class WriterAgent final : public AgentBackend
{
public:
    // The backend id joins the fixed "local" part with the agent id the gateway hands to
    // buildBackend, so two agent ids give two different back ends.
    explicit WriterAgent(const QString &agentID)
        : m_id(BackendID::managed(QStringLiteral("local"), agentID))
    {
    }

    // Public so that checkStreams() can read it after the service has used the agent. id(),
    // descriptor() and capabilities() leave no entry here.
    QStringList log;

    BackendID id() const override { return m_id; }
    BackendDescriptor descriptor() const override
    {
        return BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()};
    }
    QCoro::Task<BackendCapabilities> capabilities(CancellationToken) override { co_return BackendCapabilities{}; }
    // The session returned is the fixed "s-1" / "Plans" whatever title was asked for, so the
    // requested title can be seen only in the log.
    QCoro::Task<BackendSession> createSession(QString title, std::optional<QString>, CancellationToken) override
    {
        log.append(QStringLiteral("createSession ") + title);
        co_return plans();
    }
    QCoro::Task<QList<BackendSession>> listSessions(CancellationToken) override
    {
        log.append(QStringLiteral("listSessions"));
        co_return QList<BackendSession>{plans()};
    }
    // Streams one delta, one tool event and one picture through the sink, then returns a result
    // whose text equals the single delta. The session id and text go into the log, so text "Draw"
    // in session "s-1" is noted as "send s-1 Draw".
    QCoro::Task<BackendResult> send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                    CancellationToken) override
    {
        log.append(QStringLiteral("send %1 %2").arg(sessionID, input.text));
        const QList<BackendUpdate> updates{BackendUpdate::delta(QStringLiteral("Hi")), BackendUpdate::tool(tool()),
                                           BackendUpdate::media(picture())};
        for (const BackendUpdate &update : updates) {
            // Each delivery is awaited before the next one starts, so the sink gets the updates in
            // list order and the result cannot overtake them.
            QCoro::Task<> delivering = onUpdate(update);
            co_await std::move(delivering);
        }
        BackendResult result;
        result.text = QStringLiteral("Hi");
        co_return result;
    }
    // One finished turn, the same for any session. It takes its tool event and picture from the
    // helpers send() uses, so a live reply and the stored one describe the same tool run and the
    // same file.
    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken) override
    {
        log.append(QStringLiteral("history ") + sessionID);
        ConversationTurn<BackendFile> earlier;
        earlier.id = QStringLiteral("u");
        earlier.request = QStringLiteral("Draw");
        earlier.responseID = QStringLiteral("a");
        earlier.text = QStringLiteral("Done");
        earlier.tools = {tool()};
        earlier.media = {picture()};
        earlier.filesAreComplete = true;
        co_return QList<ConversationTurn<BackendFile>>{earlier};
    }
    QCoro::Task<QByteArray> loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token) override
    {
        log.append(QStringLiteral("loadFile %1 %2").arg(handle.rawValue, sessionID));
        // "h-1" is the one handle picture() gives out. Any other goes to the base class, and
        // whatever that returns or throws reaches the caller. The arguments may be moved here
        // because the log line above has already read them.
        if (handle.rawValue != QStringLiteral("h-1")) {
            QByteArray refused = co_await AgentBackend::loadFile(std::move(handle), std::move(sessionID), std::move(token));
            co_return refused;
        }
        // The hex escape stops at P, which is no hex digit, so the array holds four bytes: 0x89,
        // P, N, G.
        co_return QByteArray("\x89PNG");
    }

private:
    // Shared by createSession() and listSessions(), so a session just created and the one listed
    // have the same id.
    static BackendSession plans()
    {
        BackendSession session;
        session.id = QStringLiteral("s-1");
        session.title = QStringLiteral("Plans");
        return session;
    }
    static BackendToolEvent tool()
    {
        return BackendToolEvent(QStringLiteral("t1"), QStringLiteral("run"), QString(), QString(), QStringLiteral("ok"),
                                BackendToolStatus::complete);
    }
    // The file carries a handle instead of its bytes. A reader has to come back with a separate
    // loadFile() call, which is how "loadFile h-1 s-1" gets into the log.
    static BackendFile picture()
    {
        BackendFile file;
        file.id = QStringLiteral("file-1");
        file.kind = BackendFile::Kind::image;
        file.mimeType = QStringLiteral("image/png");
        file.content = BackendFileContent::deferred(BackendFileHandle{QStringLiteral("h-1")});
        file.name = QStringLiteral("a.png");
        return file;
    }

    BackendID m_id;
};

// This computer's gateway on loopback, and a device that paired with it and
// was approved before the registry starts.
class QuicGateway
{
public:
    // The order matters: the gateway must be running before the device dials, and the device must
    // have been turned away as pending before it is approved. The function returns void because
    // the ASSERT and FAIL macros leave it with a plain return.
    void start()
    {
        GatewayService::Dependencies deps;
        deps.roster = &m_roster;
        // Lies under the temporary folder, so received files disappear together with m_scratch.
        deps.inboxFolder = m_scratch.path() + QStringLiteral("/Inbox");
        deps.storage = std::make_shared<KeychainPairingStorage>(std::make_shared<TestKeychain>());
        // Keeps a second reference to each agent it builds, so the test can read the log and count
        // the builds. The lambda holds this, which works because m_service is declared after
        // m_agents and is destroyed before it.
        deps.buildBackend = [this](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            auto backend = std::make_shared<WriterAgent>(agentID);
            m_agents.append(backend);
            co_return backend;
        };
        deps.clock = &m_clock;
        // The gateway and the device's transport share this one deadline clock. It is built on
        // m_clock, which nothing in this class advances.
        deps.deadlineClock = m_deadlines;
        deps.pathMonitor = [] { return std::make_unique<test::StillPathMonitor>(); };
        deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Studio"); };
        deps.tuneEndpoint = tuneForLoopback;
        m_service = std::make_unique<GatewayService>(std::move(deps));
        runSync(m_service->initialLoad());
        m_service->start();
        ASSERT_TRUE(waitUntil([&] { return m_service->state() == GatewayServicing::State::running; }));

        OvriComputerTransport::Dependencies transportDeps;
        // Captures a copy of the key, so the transport does not reach back into this object for
        // it. It is the key whose public half is approved at the end of start().
        transportDeps.identityKey = [key = m_key]() -> QCoro::Task<QByteArray> { co_return QByteArray(key); };
        transportDeps.clock = m_deadlines;
        transportDeps.tuneEndpoint = tuneForLoopback;
        m_device = std::make_shared<OvriComputerTransport>(std::move(transportDeps));
        // This first dial is meant to fail: it makes the device known to the gateway with a valid
        // secret. If it were admitted, FAIL() would return from start() and the approval would be
        // skipped.
        try {
            (void)runSync(m_device->fetchManifest(QStringLiteral("n1"), m_service->ticketDescription(),
                                                  m_service->pairingSecret(), {}));
            FAIL() << "admitted before approval";
        } catch (const GatewayRejection &rejection) {
            ASSERT_EQ(rejection.status(), GatewayAdmissionStatus::pendingApproval);
        }
        (void)runSync(m_service->approve(ovri::SecretKey::from_bytes(m_key).public_().to_bytes()));
    }

    // Usable only between start() and stop(), since it reads the ticket and the secret from the
    // running service. The id "n1" is the one start() dialled with.
    [[nodiscard]] PairedComputer pairedComputer() const
    {
        return computer(QStringLiteral("n1"), QStringLiteral("Studio"), m_service->ticketDescription(),
                        m_service->pairingSecret());
    }

    // The registry keeps a computer under the node id its ticket names.
    [[nodiscard]] QString computerID() const { return m_device->nodeID(m_service->ticketDescription()).value_or(QString()); }
    // Hands the registry the very transport that was approved, so its requests carry a device key
    // the gateway already admits. The scripted transport the cases offer is left unused.
    void wire(RegistryDependencies &deps, TestComputerTransport &) { deps.computerTransport = m_device; }

    // One back end served every operation, and the agent saw each of them.
    void checkStreams() const
    {
        // Asserted first because constFirst() needs a list that is not empty. A count of 2 would
        // mean the gateway had built a second back end for the same agent.
        ASSERT_EQ(m_agents.size(), 1);
        const QStringList &log = m_agents.constFirst()->log;
        // Looks for presence only, so repeated calls and their order do not matter. createSession
        // is not among the calls required.
        for (const QString &call : {QStringLiteral("listSessions"), QStringLiteral("send s-1 Draw"),
                                    QStringLiteral("history s-1"), QStringLiteral("loadFile h-1 s-1")})
            EXPECT_TRUE(log.contains(call)) << call.toStdString() << " not in " << log.join(u',').toStdString();
    }

    // Lets go of the device before the gateway stops. The check on m_service allows a second call,
    // or a call after a start() that ended early.
    void stop()
    {
        m_device.reset();
        if (m_service)
            runSync(m_service->stopRun(QStringLiteral("test over")));
        m_service.reset();
    }

private:
    // Generated once per object, so the dial, the approval and the registry's later requests all
    // come from one device identity.
    QByteArray m_key = ovri::SecretKey::generate().to_bytes();
    ManualClock m_clock;
    // Built from m_clock, so it has to stay declared after it.
    std::shared_ptr<TestDeadlineClock> m_deadlines = std::make_shared<TestDeadlineClock>(m_clock);
    QTemporaryDir m_scratch;
    // The service holds only a raw pointer to the roster, so this must stay declared before
    // m_service to outlive it.
    test::OneAgentRoster m_roster;
    QList<std::shared_ptr<WriterAgent>> m_agents;
    std::unique_ptr<GatewayService> m_service;
    std::shared_ptr<OvriComputerTransport> m_device;
};

} // namespace

namespace nemba::test {
INSTANTIATE_TYPED_TEST_SUITE_P(OverQuic, ManagedEndToEnd, QuicGateway);
} // namespace nemba::test
