/*
 * Runs OpenClawDiscoveryModel from scan to saved bots against a fake openclaw command and a fake
 * gateway, with trial connections made by the real checker. A gateway whose token is known goes
 * straight to adding bots. One without a token first has a new one written and is restarted, and
 * the model polls until it answers, on a manual clock that the rig moves. The fakes share a token
 * file, so what the command writes is what the gateway accepts. The remaining tests cover failed
 * steps, bots saved earlier and the wording of a finished run.
 */
#include "BackendError.h"
#include "DiscoveryTestSupport.h"
#include "FakeOpenClawGateway.h"
#include "InMemoryCredentialStore.h"
#include "OpenClawConnectionChecker.h"
#include "OpenClawDeviceIdentity.h"
#include "OpenClawDiscoveryModel.h"

#include "foundation/system/Log.h"
#include "foundation/time/ManualClock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

using OpenClawDiscoveryModelKind = GatewaySetupStageStatus::Kind;

// Trial connections through the real checker, except for the agents told to fail.
class Checker final : public OpenClawConnectionChecking
{
public:
    // The identity is rebuilt from one constant key whenever the real checker asks, so every
    // connection presents the same device. The rig's clock is passed on, so the checker's timeouts
    // follow manual time.
    explicit Checker(Clock &clock)
        : m_real([] { return *OpenClawDeviceIdentity::fromPrivateKey(QByteArray(32, '\x07')); }, clock)
    {
    }

    // The strings are taken by value because this is a coroutine: they must stay alive while it is
    // suspended.
    QCoro::Task<> check(QString endpoint, QString token, QString agentID) override
    {
        // Recorded before the failure below, so checked lists attempts, including those that fail.
        checked.append(agentID);
        if (failing.contains(agentID))
            throw BackendError::unreachable("No agent " + agentID + ".");
        co_await m_real.check(std::move(endpoint), std::move(token), std::move(agentID));
    }

    QStringList failing;
    QStringList checked;

private:
    OpenClawConnectionChecker m_real;
};

// Log lines as the forwarder sees them, for the time of a test.
struct LogLines
{
    // The callback captures this, so it must be removed before the object goes; the destructor
    // does that while mutex and lines still exist.
    LogLines()
    {
        LogForwarding::install([this](LogLevel, const char *, const QString &line) {
            // Guards the list against lines logged on other threads.
            QMutexLocker locker(&mutex);
            lines.append(line);
        });
    }
    ~LogLines() { LogForwarding::install({}); }
    QMutex mutex;
    QStringList lines;
};

struct ClawRig
{
    // Order matters here: the checker takes the clock, the store takes the defaults and the
    // place's folder, and the roster takes the store. Tests create the rig before the model, so
    // the model is destroyed first.
    OpenClawPlace place;
    FakeOpenClawGateway gateway;
    ManualClock clock;
    Checker checker{clock};
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    GatewayAgentStore store{*defaults, std::make_shared<InMemoryCredentialStore>(), place.folder.filePath("agents")};
    StoreRoster roster{store};

    // A local gateway at the fake's address, with "main" (the default) and "research".
    explicit ClawRig(bool serviceInstalled = true)
    {
        place.install();
        // The status reports the fake gateway's own address, so a model that scans this place
        // connects to the fake.
        place.answer("gateway_status_--json", QString(R"({"gateway":{"probeUrl":"%1"},"service":{"loaded":%2}})")
                                                  .arg(gateway.endpoint(), serviceInstalled ? "true" : "false")
                                                  .toUtf8());
        // There is no "auth" in the section, so the gateway starts out as needsToken unless a test
        // supplies a token through the environment.
        place.answer("config_get_gateway", R"({"mode":"local"})");
        // The cases for naming: "main" has no name, "research" has one with spaces around it and
        // in lower case, "ops" has a plain one.
        place.answer("agents_list_--json", R"([{"id":"main","isDefault":true},{"id":"research","name":" research bot "},
                                               {"id":"ops","name":"Ops"}])");
        // The file into which the fake command writes the configured token. Reading it here lets
        // the gateway accept a token the model has only just made up.
        gateway.tokenFile = place.fake("token");
        // What a trial connection asks.
        gateway.on("models.list", [](const FakeOpenClawCall &call) { call.ok(QJsonObject{{"models", QJsonArray()}}); });
        gateway.on("agents.list", [](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{"agents", QJsonArray{QJsonObject{{"id", "main"}}}}});
        });
        gateway.on("commands.list", [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    }

    std::unique_ptr<OpenClawDiscoveryModel> model(OpenClawScanner scanner, OpenClawSetupTimings timings = {})
    {
        return std::make_unique<OpenClawDiscoveryModel>(roster, std::move(scanner), checker, clock, timings);
    }
    std::unique_ptr<OpenClawDiscoveryModel> model(OpenClawSetupTimings timings = {})
    {
        return model(place.scanner(), timings);
    }

    // Sets the chosen agents up as the sheet does: a fresh run first.
    void setUp(OpenClawDiscoveryModel &model, const QStringList &ids)
    {
        // Read before the run starts, since it decides the stages: writing the token, restarting
        // and adding bots when a token is needed, otherwise adding bots alone.
        const bool needsToken = model.currentGateway()->readiness == OpenClawGateway::Readiness::needsToken;
        model.setRun(OpenClawDiscovering::startingRun(ids, needsToken));
        // Started without blocking, because the loop below has to move the clock while setUp is
        // waiting.
        const auto done = observe(model.setUp(ids, {}));
        // The readiness wait sleeps on the manual clock between attempts; time
        // moves only while it waits, so no trial connection times out.
        const auto waiting = [&] {
            // A first stage of "writeToken" shows that this is the longer run, so stages[1], the
            // restart, exists. A pending timer then means the model is asleep between attempts.
            return model.run() && !model.run()->stages.isEmpty()
                   && model.run()->stages.first().stage == "writeToken"
                   && model.run()->stages[1].status.kind == OpenClawDiscoveryModelKind::running && clock.pendingTimers() > 0;
        };
        // 200 steps of 1 s reach past the default ready timeout of 90 s, so a wait that times out
        // still finishes within the loop.
        for (int step = 0; step < 200 && !done->done; ++step) {
            // Neither finished nor waiting means the run is stuck; leaving the loop makes the
            // assertion below report it.
            if (!waitUntil([&] { return done->done || waiting(); }))
                break;
            // Checked again, since the wait also ends when setUp finishes, and time must not move
            // then.
            if (!done->done)
                advanceAndSettle(clock, 1s);
        }
        ASSERT_TRUE(done->done);
    }

    // Skips the three commands of one scan: status, agents list and config get. It holds only if
    // the test has scanned exactly once before.
    [[nodiscard]] QStringList commandsAfterScan() const { return place.log().mid(3); }
    [[nodiscard]] QString key(const GatewayAgent &agent) { return store.credentials().read("agent-key." + agent.id); }
};

QList<GatewaySetupStageStatus> statuses(const SetupRun &run)
{
    QList<GatewaySetupStageStatus> result;
    for (const SetupRun::Stage &stage : run.stages)
        result.append(stage.status);
    return result;
}

} // namespace

TEST(OpenClawDiscoveryModel, AReadyGatewayRunsNoCommandAndSavesEachAgentWithItsToken)
{
    ClawRig rig;
    // The gateway gets a fixed token instead of the shared file, and the environment below
    // supplies the same one, so nothing has to be written.
    rig.gateway.tokenFile.clear();
    rig.gateway.token = "ready-token";
    OpenClawScanner scanner = rig.place.scanner();
    scanner.environment.insert("OPENCLAW_GATEWAY_TOKEN", "ready-token");
    const auto model = rig.model(scanner);
    runSync(model->scan(false));
    ASSERT_EQ(model->currentGateway()->readiness, OpenClawGateway::Readiness::ready);
    EXPECT_EQ(model->candidates().size(), 3);

    // "gone" is not among the scanned agents. It must neither be checked nor count as a failure,
    // so the run still ends as done.
    rig.setUp(*model, {"main", "gone", "research"});
    const SetupRun &run = *model->run();
    ASSERT_EQ(run.stages.size(), 1);
    EXPECT_EQ(run.stages[0].label(), "Adding bots");
    EXPECT_EQ(run.stages[0].status, (GatewaySetupStageStatus{OpenClawDiscoveryModelKind::done, std::nullopt}));
    EXPECT_EQ(rig.checker.checked, (QStringList{"main", "research"})) << "an agent gone from the scan is passed over";
    QStringList commands = rig.commandsAfterScan();
    // Sorted because a scan's commands may be logged in varying order.
    commands.sort();
    EXPECT_EQ(commands, (QStringList{"agents list --json", "config get gateway", "gateway status --json"}))
        << "only the closing scan";

    const QList<GatewayAgent> agents = rig.store.agents();
    ASSERT_EQ(agents.size(), 2);
    // The default agent without a name is saved as "OpenClaw", while " research bot " is trimmed
    // and capitalised.
    EXPECT_EQ(agents[0].name, "OpenClaw");
    EXPECT_EQ(agents[0].memoryNamespace, "openclaw-local-default-main");
    EXPECT_EQ(agents[1].name, "Research Bot");
    EXPECT_EQ(agents[1].memoryNamespace, "openclaw-local-default-research");
    for (const GatewayAgent &agent : agents) {
        EXPECT_EQ(agent.kind, "openclaw");
        EXPECT_EQ(agent.url, rig.gateway.endpoint());
        EXPECT_EQ(agent.strengths, "");
        // Everything from the fourth dash-separated field on: "openclaw-local-default-main" gives
        // "main".
        EXPECT_EQ(agent.vendorAgentID, agent.memoryNamespace.section('-', 3));
        EXPECT_EQ(rig.key(agent), "ready-token");
    }
    // The closing scan: what was added is no longer offered.
    ASSERT_EQ(model->candidates().size(), 1);
    EXPECT_EQ(model->candidates()[0].id, "ops");
}

TEST(OpenClawDiscoveryModel, AGatewayWithoutTokenGetsOneRestartsAndIsWaitedFor)
{
    struct Case
    {
        bool serviceInstalled;
        QStringList restart;
    };
    // An installed service only needs a restart; without one, the service is installed and then
    // started.
    const Case cases[] = {
        {true, {"gateway restart"}},
        {false, {"gateway install", "gateway start"}},
    };
    for (const Case &c : cases) {
        ClawRig rig(c.serviceInstalled);
        // Declared before the model, so it collects lines until the model is gone.
        LogLines logged;
        const auto model = rig.model();
        runSync(model->scan(false));
        ASSERT_EQ(model->currentGateway()->readiness, OpenClawGateway::Readiness::needsToken);
        rig.setUp(*model, {"research", "ops", "main"});

        QFile written(rig.place.fake("token"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QString token = QString::fromUtf8(written.readAll());
        EXPECT_EQ(token.size(), 43);
        // Letters, digits, "-" and "_" only, so "+", "/" and "=" must not occur.
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+$").match(token).hasMatch()) << token.toStdString();

        const QStringList commands = rig.commandsAfterScan();
        ASSERT_GE(commands.size(), 2 + c.restart.size());
        // The order is fixed as well: mode, then token, then the restart, so the gateway comes
        // back up with both settings in place. Later entries belong to the closing scan and are
        // not compared, hence the slice of 3 or 4 commands.
        EXPECT_EQ(commands.mid(0, 2 + c.restart.size()),
                  QStringList({"config set gateway.auth.mode token", "config set gateway.auth.token " + token}) + c.restart);
        const SetupRun &run = *model->run();
        EXPECT_EQ(run.stages[0].label(), "Writing gateway token");
        EXPECT_EQ(run.stages[1].label(), "Restarting gateway");
        EXPECT_EQ(statuses(run), (QList<GatewaySetupStageStatus>{
                                     {OpenClawDiscoveryModelKind::done, QStringLiteral("A new token, kept in Nemba\u2019s keyring")},
                                     {OpenClawDiscoveryModelKind::done, std::nullopt},
                                     {OpenClawDiscoveryModelKind::done, std::nullopt}}));
        const QList<GatewayAgent> agents = rig.store.agents();
        ASSERT_EQ(agents.size(), 3);
        // One token serves the whole gateway, and each bot keeps its own copy under its id.
        for (const GatewayAgent &agent : agents)
            EXPECT_EQ(rig.key(agent), token) << "under agent-key.<id>";
        // The token passed on openclaw's arguments never reaches a log line.
        EXPECT_FALSE(LogScrubber::redactKnownSecrets("token " + token).contains(token));
        for (const QString &line : std::as_const(logged.lines))
            EXPECT_FALSE(line.contains(token)) << line.toStdString();
        // The rescan gets OpenClaw's redacted token back; the one written stands in.
        EXPECT_EQ(model->currentGateway()->readiness, OpenClawGateway::Readiness::ready);
        // The fake's section has no token at all in this setup, so the value can only be the one
        // the model wrote and remembered.
        EXPECT_EQ(model->currentGateway()->token, token);
    }
}

TEST(OpenClawDiscoveryModel, AFailedTokenStepSkipsTheRestAddsNothingAndDoesNotRescan)
{
    struct Case
    {
        const char *failing; // the fake's key of the failing command
        OpenClawSetupTimings timings;
        QList<GatewaySetupStageStatus> stages;
    };
    // Stages after the failing one are marked failed with this text, so a stopped run has no stage
    // left waiting.
    const GatewaySetupStageStatus skipped{OpenClawDiscoveryModelKind::failed, QStringLiteral("Skipped")};
    const GatewaySetupStageStatus written{OpenClawDiscoveryModelKind::done, QStringLiteral("A new token, kept in Nemba\u2019s keyring")};
    // Both config commands belong to the first stage and share its message. A failed restart
    // leaves that stage as done, since the token had been written by then.
    const Case cases[] = {
        {"fail/config_set_gateway.auth.mode", {},
         {{OpenClawDiscoveryModelKind::failed, QStringLiteral("Nemba could not write OpenClaw\u2019s gateway token.")}, skipped, skipped}},
        {"fail/config_set_gateway.auth.token", {},
         {{OpenClawDiscoveryModelKind::failed, QStringLiteral("Nemba could not write OpenClaw\u2019s gateway token.")}, skipped, skipped}},
        {"fail/gateway_restart", {}, {written, {OpenClawDiscoveryModelKind::failed, QStringLiteral("OpenClaw would not restart its gateway.")}, skipped}},
        // The gateway never takes the new token.
        {"never-answers", {3s, 1s},
         {written, {OpenClawDiscoveryModelKind::failed, QStringLiteral("Its gateway restarted but never answered.")}, skipped}},
    };
    for (const Case &c : cases) {
        ClawRig rig;
        // Not a command failure: the gateway looks for its token in a file nobody writes, so it
        // refuses each attempt. With timings of 3 s and 1 s the wait gives up after a few steps of
        // the rig's clock.
        if (QString(c.failing) == "never-answers")
            rig.gateway.tokenFile = rig.place.fake("nothing-here");
        else
            writeText(rig.place.fake(c.failing), "");
        const auto model = rig.model(c.timings);
        runSync(model->scan(false));
        rig.setUp(*model, {"main"});
        EXPECT_EQ(statuses(*model->run()), c.stages) << c.failing;
        EXPECT_TRUE(rig.store.agents().isEmpty()) << c.failing;
        // Two of a scan's three commands carry "--json" and none of the setup commands do, so
        // finding none shows that no scan followed.
        EXPECT_TRUE(rig.commandsAfterScan().filter("--json").isEmpty()) << c.failing << ": no rescan";
        EXPECT_FALSE(model->isSettingUp());
    }
    // The defaults are pinned here because the case above runs with shorter timings.
    EXPECT_EQ(OpenClawSetupTimings().readyTimeout, 90s);
    EXPECT_EQ(OpenClawSetupTimings().pollInterval, 1s);
}

TEST(OpenClawDiscoveryModel, OneFailingCheckOfThreeIsCountedAndListed)
{
    ClawRig rig;
    rig.gateway.tokenFile.clear();
    rig.gateway.token = "t0ken";
    OpenClawScanner scanner = rig.place.scanner();
    scanner.environment.insert("OPENCLAW_GATEWAY_TOKEN", "t0ken");
    // Only this agent's check throws. The other two still connect for real, so the failure must
    // not stop those around it.
    rig.checker.failing = {"research"};
    const auto model = rig.model(scanner);
    runSync(model->scan(false));
    rig.setUp(*model, {"main", "research", "ops"});
    EXPECT_EQ(model->run()->stages[0].status,
              (GatewaySetupStageStatus{OpenClawDiscoveryModelKind::partial, QStringLiteral("1 of 3 could not be added")}));
    // The agent's id followed by the message of the error its check threw.
    EXPECT_EQ(model->run()->issues(), QStringList{"research: No agent research."});
    EXPECT_EQ(rig.store.agents().size(), 2);
    // No agent may stay marked as being added, including the one that failed.
    EXPECT_TRUE(model->adding().isEmpty());
}

TEST(OpenClawDiscoveryModel, SavedBotsHideTheirAgentsAndLendTheirKeyToAnUnreadableToken)
{
    ClawRig rig;
    // Replaces the rig's answers. Only scans run in this test, so no gateway has to listen at this
    // address.
    rig.place.answer("gateway_status_--json", R"({"gateway":{"probeUrl":"ws://127.0.0.1:19001"}})");
    // A token is configured, but the status names no configuration file to read it from, so on its
    // own it would be unreadable.
    rig.place.answer("config_get_gateway", R"({"auth":{"token":"x"}})");
    // Another setup's bot of the same gateway, its address written otherwise.
    rig.store.add({"A", "openclaw", "Main", " HTTP://127.0.0.1:19001// ", "", "mine", "main", std::nullopt}, "saved-key");
    // Same gateway and agent "ops", but its namespace begins "openclaw-local-" and is not the
    // "openclaw-local-default-ops" this setup would give. It therefore does not hide "ops",
    // whereas bot A, with a namespace of another form, hides "main" by address and agent. Its key
    // is empty, so it has none to lend.
    rig.store.add({"B", "openclaw", "Other", "ws://127.0.0.1:19001", "", "openclaw-local-x", "ops", std::nullopt}, "");
    const auto model = rig.model();
    runSync(model->scan(false));
    QStringList offered;
    for (const OpenClawCandidate &candidate : model->candidates())
        offered.append(candidate.id);
    EXPECT_EQ(offered, (QStringList{"research", "ops"}));
    EXPECT_EQ(model->currentGateway()->readiness, OpenClawGateway::Readiness::ready);
    // Found although A's address has spaces, an upper-case HTTP scheme and extra slashes:
    // addresses are compared in a normalised form.
    EXPECT_EQ(model->currentGateway()->token, "saved-key");
    EXPECT_EQ(model->unavailableReason(), std::nullopt);

    // The same unreadable token but no saved bot to borrow a key from, so the model has to say why
    // it cannot go on.
    ClawRig unknown;
    unknown.place.answer("config_get_gateway", R"({"auth":{"token":"x"}})");
    const auto stranger = unknown.model();
    runSync(stranger->scan(false));
    EXPECT_EQ(stranger->unavailableReason(), OpenClawDiscoveryModel::unreadableToken);
    // With the status failing there is no gateway to judge, so a second scan of the same model
    // must replace the earlier reason.
    unknown.place.mark("fail", "gateway_status_--json");
    runSync(stranger->scan(false));
    EXPECT_EQ(stranger->unavailableReason(), "Nemba found OpenClaw but could not read its gateway.");
}

TEST(OpenClawDiscoveryModel, TheTwoFinishingRulesDiffer)
{
    struct Case
    {
        const char *name;
        QStringList failed;
        qsizetype given;
        GatewaySetupStageStatus openClaw;
        GatewaySetupStageStatus generic;
    };
    // Both rules choose the same kind: nothing given is failed, no failures is done, some is
    // partial with a count, all is failed with the first issue's text instead of a count. Just the
    // wording of the count and of the empty case differs.
    const Case cases[] = {
        {"none failed", {}, 2, {OpenClawDiscoveryModelKind::done, std::nullopt}, {OpenClawDiscoveryModelKind::done, std::nullopt}},
        {"one of two", {"b"}, 2, {OpenClawDiscoveryModelKind::partial, QStringLiteral("1 of 2 could not be added")},
         {OpenClawDiscoveryModelKind::partial, QStringLiteral("1 of 2 could not be set up")}},
        {"both", {"a", "b"}, 2, {OpenClawDiscoveryModelKind::failed, QStringLiteral("a: no")}, {OpenClawDiscoveryModelKind::failed, QStringLiteral("a: no")}},
        {"nothing given", {}, 0, {OpenClawDiscoveryModelKind::failed, QStringLiteral("Nothing to add.")}, {OpenClawDiscoveryModelKind::failed, QStringLiteral("Nothing to do.")}},
    };
    for (const Case &c : cases) {
        // given also cuts the list of ids: 2 keeps "a" and "b", 0 leaves none. Without a token
        // step, the run has the single stage that is compared below.
        SetupRun run = OpenClawDiscovering::startingRun(QStringList{"a", "b"}.mid(0, c.given), false);
        for (const QString &id : c.failed)
            run.failures.insert(id, "no");
        // Copied after the failures are in and before either rule runs, so both start from the
        // same state.
        SetupRun generic = run;
        finishOpenClawConnect(run, c.given);
        generic.finish("connect", c.given);
        EXPECT_EQ(run.stages[0].status, c.openClaw) << c.name;
        EXPECT_EQ(generic.stages[0].status, c.generic) << c.name;
    }
}
