// The real routine service as start-up builds it: a settled result of an
// agent of this computer reaches the gateway's turn notifications.
#include "AppFakes.h"

#include "GatewayAppDelegate.h"
#include "NembaApp.h"
#include "RoutineService.h"

#include "BackendError.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// An agent on this computer with one routine that delivers into its direct
// chat, and one finished run. Its routine list waits for `gate`.
class LocalRoutineAgent final : public AgentBackend
{
public:
    // Copies share one result: routines() awaits its own copy, and the test resolves this one.
    AsyncResult<void> gate;

    BackendID id() const override { return BackendID{QStringLiteral("ada")}; }
    BackendDescriptor descriptor() const override { return {BackendKind::hermes(), QStringLiteral("Ada"), QString()}; }
    QCoro::Task<BackendCapabilities> capabilities(CancellationToken = {}) override { co_return BackendCapabilities(); }
    // Holding the list back keeps any run from settling until the test has installed the hook and
    // opened the gate.
    QCoro::Task<QList<BackendRoutine>> routines(CancellationToken = {}) override
    {
        const AsyncResult<void> opened = gate;
        co_await opened;
        BackendRoutine routine;
        routine.id = QStringLiteral("r1");
        routine.name = QStringLiteral("Daily");
        routine.isEnabled = true;
        routine.deliveredElsewhere = false;
        co_return QList<BackendRoutine>{routine};
    }
    // Repeats the origin it is asked for, so the run fits the query whatever origin the service
    // looks up. The routine ID "r1" ties it to the routine above, and it is finished and updated
    // just now.
    QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken = {}) override
    {
        BackendSession run;
        run.id = QStringLiteral("run-1");
        run.origin = origin;
        run.routineID = QStringLiteral("r1");
        run.updatedAt = QDateTime::currentDateTimeUtc();
        run.isFinished = true;
        co_return QList<BackendSession>{run};
    }
    // Any session ID gives the same single turn, whose text "Done" is the result there is to
    // deliver.
    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString, CancellationToken = {}) override
    {
        ConversationTurn<BackendFile> turn;
        turn.id = QStringLiteral("t");
        turn.text = QStringLiteral("Done");
        co_return QList<ConversationTurn<BackendFile>>{turn};
    }
    QCoro::Task<BackendSession> createSession(QString, std::optional<QString>, CancellationToken = {}) override
    {
        // The unreachable co_return after the throw keeps this function a coroutine. The error
        // therefore reaches whoever awaits the task, as with a real backend, and is not thrown out
        // of the call itself.
        throw BackendError::unsupported(QStringLiteral("No sessions here."));
        co_return BackendSession();
    }
    QCoro::Task<BackendResult> send(QString, BackendInput, BackendUpdateSink, CancellationToken = {}) override
    {
        // Built like createSession: the service under test has to deliver the result from listings
        // and history alone, without starting a turn.
        throw BackendError::unsupported(QStringLiteral("No turns here."));
        co_return BackendResult();
    }
};

// Starts the app with the live chat side, installs the hook, then lets the agent list its routines
// and waits for the gateway fake to log the turn.
TEST(RoutineStartupTest, ASettledResultOfALocalAgentReachesThePairedPhones)
{
    QTemporaryDir root;
    CallLog log;
    FakeGatewaySide gatewaySide{log};
    std::unique_ptr<UserDefaults> standard = UserDefaults::inMemory();
    // The deleted origins have a suite of their own, apart from the app's defaults. The suite, the
    // store over it and the factory that points to the store are declared in that order, so each
    // outlives its user.
    std::unique_ptr<UserDefaults> originSuite = UserDefaults::inMemory();
    DeletedOriginStore deletedOrigins{*originSuite};
    LiveChatSideFactory chatSide(&deletedOrigins);
    // Shared with the registry, so the test can still open the gate after the app has taken the
    // agent in.
    auto agent = std::make_shared<LocalRoutineAgent>();

    GatewayAppDelegate delegate(gatewaySide, false,
                                GatewayAppDelegate::Places{root.filePath(QStringLiteral("Caches")),
                                                           root.filePath(QStringLiteral("Omp")), QDBusConnection(QString())});
    // Ignores the test-host flag and puts the one local agent into a registry with test transports
    // and no network monitoring, so nothing outside the process decides the outcome.
    const auto makeRegistry = [&](bool) {
        RegistryDependencies deps;
        deps.backendFactory = std::make_shared<TestBackendFactory>();
        deps.computerTransport = std::make_shared<TestComputerTransport>();
        deps.monitorsNetwork = false;
        deps.now = [] { return Clock::system().now(); };
        return BackendRegistry::testRegistry({agent}, QStringLiteral("local"), deps, [](const RegistryDependencies &) {
            return std::make_unique<TestConnectionSupervisor>();
        });
    };
    auto app = std::make_unique<NembaApp>(
        NembaApp::Services{delegate, chatSide, makeRegistry, *standard, root.path(), false});
    // Guards the point of the test: a recording fake in this place could make the later log entry
    // meaningless.
    ASSERT_NE(dynamic_cast<RoutineService *>(app->routines()), nullptr);

    // An incomplete roster: the bridge leaves the agent's bot in place.
    ASSERT_NE(gatewaySide.roster, nullptr);
    gatewaySide.roster->complete = false;
    // The hook must be in place before the gate opens. In the other order the run could settle
    // with nobody listening, and the expected entry would never come.
    app->registryHook();
    agent->gate.resolve();
    // The delivery passes through several asynchronous steps, so the log is polled. It must name
    // the agent "Ada" and the run "run-1"; on failure the whole log is printed.
    EXPECT_TRUE(waitUntil([&] { return log.calls.contains(QStringLiteral("gateway.turn Ada run-1 1")); }))
        << log.calls.join(u'\n').toStdString();
}

} // namespace
} // namespace nemba::test
