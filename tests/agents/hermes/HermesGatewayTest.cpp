// Finding the gateway that serves a Hermes home and reaching the home: what
// an "identify" answer means, and which road the connector takes, against
// the fake Hermes as a running gateway and as the standalone one.
#include "AsyncTestSupport.h"
#include "HermesGatewayConnector.h"
#include "HermesGatewayControl.h"
#include "HermesGatewayDiscovery.h"
#include "HermesGatewaySocket.h"
#include "QtPrinters.h"

#include "foundation/system/NembaError.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace nemba;
using namespace nemba::test;

namespace {

using State = HermesGatewayDiscovery::State;

// Bounds each control request, so a gateway that does not answer fails the test instead of hanging
// it.
constexpr std::chrono::seconds controlTimeout{2};

// A complete answer that passes as ready for the given home. The refusal cases each change one key
// of it, so the key they change is what causes the result.
QJsonObject identity(const QString &home)
{
    return {{"runtime_protocol", 1},
            {"state", "ready"},
            {"instance_id", "i-1"},
            {"authority_epoch", 3},
            {"api_origin", "http://127.0.0.1:8642"},
            {"supervisor", "none"},
            {"capabilities", QJsonArray{"session-authority-v1"}},
            {"served_profiles", QJsonArray{QJsonObject{{"home", home}, {"profile_id", "default"}}}}};
}

// A temporary Hermes home and the fake in it, as a gateway or as the standalone one.
class FakeHome
{
public:
    // The fake reads its behaviour from this file in its home. The QFile is closed when the
    // constructor ends, so the scenario is on disk before run() or a connector can start a
    // process. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit FakeHome(const QJsonObject &scenario = {})
    {
        QFile file(QDir(m_folder.path()).filePath(QStringLiteral("fake-hermes.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
    }
    // The processes are stopped here, before the members are destroyed, so the folder is not
    // removed under a fake that still uses it. Each gets up to five seconds to end.
    ~FakeHome()
    {
        for (const auto &process : m_processes) {
            process->terminate();
            process->waitForFinished(5000);
        }
    }
    FakeHome(const FakeHome &) = delete;
    FakeHome &operator=(const FakeHome &) = delete;

    // The canonical form matters where the temporary folder is reached through a link: the home
    // passed to the fake, the one asked about and the one quoted in refusals must be the same
    // string.
    [[nodiscard]] QString path() const { return QFileInfo(m_folder.path()).canonicalFilePath(); }

    // Starts the fake with `arguments`; for a gateway, waits until it serves.
    void run(const QStringList &arguments)
    {
        // Held locally until the fake is up. If an ASSERT below returns early, the QProcess
        // destructor kills the child.
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(NEMBA_FAKE_HERMES));
        process->setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HERMES_HOME"), path());
        process->setProcessEnvironment(environment);
        process->start();
        ASSERT_TRUE(process->waitForStarted());
        // A started process is not yet a ready one, so the wait is for a file the fake creates:
        // its control socket as a gateway, its lock as the standalone one. Without this a test
        // could look at the home too early and find it absent.
        const QString awaited = arguments.contains(QStringLiteral("--gateway")) ? QStringLiteral("gateway.sock")
                                                                                : QStringLiteral("gateway.lock");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QDir(path()).filePath(awaited)); }));
        m_processes.push_back(std::move(process));
    }

    // Describes how to start the standalone fake for this home, for the connector to use when no
    // gateway serves it. The fake's own path stands in for the interpreter, with the same
    // arguments that the tests pass to run().
    [[nodiscard]] HermesGatewayLaunch launch() const
    {
        HermesGatewayLaunch launch;
        launch.stdio.executable = QStringLiteral(NEMBA_FAKE_HERMES);
        launch.stdio.arguments = {QStringLiteral("-m"), QStringLiteral("tui_gateway.entry")};
        launch.stdio.environment = {{QStringLiteral("HERMES_HOME"), path()}};
        launch.requiredEnvironmentDirectories = {QStringLiteral("HERMES_HOME")};
        launch.baseEnvironment = BackendSpawnCarrier::applicationEnvironment();
        // Kept short because one case waits on a home whose holder does not become attachable.
        launch.limits.startTimeout = std::chrono::milliseconds(400);
        return launch;
    }

private:
    // Declared before the processes, so it is destroyed after them.
    QTemporaryDir m_folder;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

TEST(HermesGatewayTest, readsWhatAnIdentifyAnswerSaysOfTheHomesGateway)
{
    const QString home = QDir::tempPath();
    // Returns the good answer with one key replaced. An undefined value removes the key, which is
    // how the missing epoch is made.
    const auto with = [&](const char *key, QJsonValue value) {
        QJsonObject answer = identity(home);
        if (value.isUndefined())
            answer.remove(QString::fromLatin1(key));
        else
            answer.insert(QString::fromLatin1(key), value);
        return answer;
    };
    struct Case
    {
        const char *name;
        QJsonObject answer;
        State state;
        QString reason;
    };
    // The reason is a fixed code and is empty for starting and draining, which are passing states
    // and not refusals. The three origin cases show that only a bare loopback origin is accepted:
    // a LAN address, a path or a user name in it is refused with the same code.
    const QList<Case> cases{
        {"a newer runtime protocol", with("runtime_protocol", 2), State::incompatible, "runtime_protocol"},
        {"no session authority", with("capabilities", QJsonArray{"other"}), State::incompatible, "session_authority_unavailable"},
        {"another home served", with("served_profiles", QJsonArray{QJsonObject{{"home", "/elsewhere"}, {"profile_id", "p"}}}),
         State::inaccessible, "profile_mismatch"},
        {"still starting", with("state", "starting"), State::starting, ""},
        {"handing over to an update", with("state", "draining"), State::draining, ""},
        {"an origin off this computer", with("api_origin", "http://192.168.1.2:8642"), State::inaccessible, "invalid_api_origin"},
        {"an origin with a path", with("api_origin", "http://127.0.0.1:8642/x"), State::inaccessible, "invalid_api_origin"},
        {"an origin with credentials", with("api_origin", "http://me:pw@127.0.0.1:8642"), State::inaccessible, "invalid_api_origin"},
        {"no epoch", with("authority_epoch", QJsonValue::Undefined), State::inaccessible, "invalid_runtime_identity"},
    };
    for (const Case &c : cases) {
        const HermesGatewayDiscovery found = HermesGatewayDiscovery::fromIdentify(c.answer, home);
        EXPECT_EQ(found.state, c.state) << c.name;
        EXPECT_EQ(found.reason, c.reason) << c.name;
        // No state but ready may carry an endpoint, so a caller cannot connect to a gateway that
        // was turned down.
        EXPECT_FALSE(found.endpoint) << c.name;
    }

    const HermesGatewayDiscovery ready = HermesGatewayDiscovery::fromIdentify(identity(home), home);
    ASSERT_EQ(ready.state, State::ready);
    ASSERT_TRUE(ready.endpoint);
    EXPECT_EQ(ready.endpoint->profileID, "default");
    EXPECT_EQ(ready.endpoint->instanceID, "i-1");
    // The socket address is derived from the origin: http becomes ws, host and port stay, and
    // /api/ws is added.
    EXPECT_EQ(ready.endpoint->webSocketURL(), QUrl(QStringLiteral("ws://127.0.0.1:8642/api/ws")));
}

TEST(HermesGatewayTest, findsTheGatewayOfAHomeWithoutHoldingItsLock)
{
    // Nothing was run in this home, so there is neither a lock nor a socket to find.
    FakeHome empty;
    EXPECT_EQ(HermesGatewayControl::discover(empty.path(), controlTimeout).state, State::absent);

    // A standalone gateway holds the lock but offers nothing to attach to.
    FakeHome held(QJsonObject{{"start", QJsonArray{}}});
    held.run({QStringLiteral("-m"), QStringLiteral("tui_gateway.entry")});
    // A held lock without a control socket reads as starting, because from outside it looks like a
    // gateway that has not opened its socket yet.
    EXPECT_EQ(HermesGatewayControl::discover(held.path(), controlTimeout).state, State::starting);

    FakeHome served;
    served.run({QStringLiteral("--gateway")});
    const HermesGatewayDiscovery found = HermesGatewayControl::discover(served.path(), controlTimeout);
    // An ASSERT, since found.endpoint is dereferenced below and is set only when the state is
    // ready.
    ASSERT_EQ(found.state, State::ready) << found.reason.toStdString();
    // Asking took nothing from the gateway: its lock is still its own, and another client is served too.
    EXPECT_EQ(HermesGatewayControl::discover(served.path(), controlTimeout).state, State::ready);
    // Two requests must give two different tickets, so a ticket cannot be kept and shared between
    // connections.
    EXPECT_NE(HermesGatewayControl::sessionTicket(served.path(), *found.endpoint, controlTimeout),
              HermesGatewayControl::sessionTicket(served.path(), *found.endpoint, controlTimeout));

    // A control socket others may use is not asked.
    ASSERT_TRUE(QFile::setPermissions(QDir(served.path()).filePath(QStringLiteral("gateway.sock")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                          | QFileDevice::WriteOther));
    // The same gateway is still running and was ready a moment ago; the socket's permissions are
    // the one thing that changed.
    const HermesGatewayDiscovery open = HermesGatewayControl::discover(served.path(), controlTimeout);
    EXPECT_EQ(open.state, State::inaccessible);
    EXPECT_EQ(open.reason, "unsafe_control_permissions");
}

// Opens a connection to the home in four situations and checks either the kind of carrier that
// comes back or the sentence that explains the refusal. An attached home gives a socket to the
// running gateway; an unserved one gives a spawned process.
TEST(HermesGatewayTest, reachesAHomeThroughItsGatewayOrSaysWhyNot)
{
    struct Case
    {
        const char *name;
        QJsonObject scenario;
        QStringList running; // the fake already running for the home
        // Whether the carrier should be a socket to the running gateway. False with an empty
        // sentence means that the connector started the standalone process itself.
        bool attached;
        QString sentence; // the start of the refusal; empty when the home was reached
    };
    // Overrides one field of the fake's identify answer, giving a gateway that runs and answers
    // but speaks a newer protocol.
    const QJsonObject newer{{"gateway", QJsonObject{{"identify", QJsonObject{{"runtime_protocol", 2}}}}}};
    // The %1 in a sentence is filled with the home's path later, because the temporary folder
    // exists only inside the loop.
    const QList<Case> cases{
        {"nothing there and no gateway to start", {}, {}, false, QString()},
        {"a gateway serves the home", {}, {QStringLiteral("--gateway")}, true, QString()},
        {"a gateway Nemba cannot attach to", newer, {QStringLiteral("--gateway")}, false,
         QStringLiteral("This Hermes gateway is a version Nemba cannot attach to. Update Hermes, or quit the gateway "
                        "running for %1 so Nemba can start one.")},
        {"a standalone gateway holds the home", QJsonObject{{"start", QJsonArray{}}},
         {QStringLiteral("-m"), QStringLiteral("tui_gateway.entry")}, false,
         QStringLiteral("Another Hermes holds the home but offers no connection to attach to. Quit the Hermes that "
                        "holds %1")},
    };
    for (const Case &c : cases) {
        // A new home per case, so a lock or socket left by one case cannot decide the next.
        FakeHome home(c.scenario);
        if (!c.running.isEmpty())
            home.run(c.running);
        std::shared_ptr<BackendByteCarrier> carrier;
        std::exception_ptr error;
        // The exception is kept instead of failing at once, so one block can check both the
        // refusals and the successes.
        try {
            carrier = runSync(HermesGatewayConnector::open(home.launch()));
        } catch (...) {
            error = std::current_exception();
        }
        if (!c.sentence.isEmpty()) {
            ASSERT_TRUE(error) << c.name;
            // Compares the start only, which leaves the connector free to add more after the
            // quoted path.
            EXPECT_TRUE(describeError(error).startsWith(c.sentence.arg(home.path()))) << c.name << ": "
                                                                                       << describeError(error).toStdString();
            // A refused home has no carrier, so the checks below must not run for it.
            continue;
        }
        ASSERT_FALSE(error) << c.name << ": " << describeError(error).toStdString();
        // Both casts are checked because a carrier of some third kind would pass either one alone
        // when the expected value is false.
        EXPECT_EQ(dynamic_cast<HermesGatewaySocket *>(carrier.get()) != nullptr, c.attached) << c.name;
        EXPECT_EQ(dynamic_cast<BackendSpawnCarrier *>(carrier.get()) != nullptr, !c.attached) << c.name;
        // Shut down before the loop's FakeHome goes, so a spawned child is not left running in a
        // deleted folder.
        runSync(carrier->shutdown());
    }
}
