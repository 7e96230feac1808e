// A Hermes bot of this computer from the registry down to a real child: the
// live gateway side, the delegate and its local bridge over temporary
// folders, the real registry and Responses back end, and the fake Hermes
// gateway started through its launch record.
#include "GatewayAppDelegate.h"
#include "LiveGatewaySide.h"
#include "LocalAgentBridge.h"

#include "GatewayAgentStore.h"
#include "GatewayService.h"
#include "ScopedResponsesTransport.h"

#include "BackendRegistry.h"
#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"

#include "DelegationCenter.h"
#include "DelegationStore.h"

#include "LocalRouteRegistry.h"
#include "StreamedReplyWatch.h"
#include "TestSupport.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>

namespace nemba::test {
namespace {

const QString agentID = QStringLiteral("desk");
const BackendID botID{QStringLiteral("managed.local.desk")};

QJsonObject reply(QJsonValue value)
{
    return {{QStringLiteral("reply"), value}};
}

QJsonObject event(const char *type, QJsonObject payload = {}, const char *session = "h1")
{
    return {{QStringLiteral("event"), QString::fromUtf8(type)},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("session_id"), QString::fromUtf8(session)}};
}

// A list of calls, each a list of actions; an initializer list, so that one
// call in braces stays a list of one (a lone QJsonArray in braces is a copy).
QJsonObject calls(std::initializer_list<QJsonArray> lists)
{
    QJsonArray all;
    for (const QJsonArray &list : lists)
        all.append(list);
    return {{QStringLiteral("calls"), all}};
}

QJsonObject cronJob(const char *id, const char *name)
{
    return {{"job_id", id}, {"name", name}, {"schedule", "every 15m"}, {"deliver", "local"}};
}

// What the fake answers for the whole test; `more` adds or replaces methods.
QJsonObject hermesScenario(const QJsonObject &more = {})
{
    const QJsonObject ok;
    QJsonObject methods{
        {"setup.status", QJsonArray{reply(QJsonObject{{"provider_configured", true}})}},
        {"model.options", QJsonArray{reply(ok)}},
        {"commands.catalog", QJsonArray{reply(ok)}},
        {"config.get", QJsonArray{reply(ok)}},
        {"session.create", QJsonArray{reply(QJsonObject{{"stored_session_id", "d1"}, {"session_id", "h1"}})}},
        {"session.title", QJsonArray{reply(ok)}},
        {"session.list", QJsonArray{reply(QJsonObject{{"sessions", QJsonArray{}}})}},
        {"session.resume", QJsonArray{reply(QJsonObject{{"session_id", "h1"}})}},
        {"session.interrupt", QJsonArray{reply(ok), event("message.complete")}},
        {"prompt.submit",
         calls({QJsonArray{reply(ok), event("message.delta", {{"text", "Hel"}}), event("message.delta", {{"text", "lo"}}),
                           event("message.complete")},
                QJsonArray{reply(ok), event("message.delta", {{"text", "thinking"}})}})},
        {"cron.manage",
         calls({QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j1"}, {"job", cronJob("j1", "Morning")}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j1", "Morning")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j2"}, {"job", cronJob("j2", "Evening")}})},
                QJsonArray{reply(QJsonObject{{"success", true}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j2", "Evening")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}})}})},
    };
    for (auto it = more.begin(); it != more.end(); ++it)
        methods.insert(it.key(), it.value());
    return {{"start", QJsonArray{QJsonObject{{"event", "gateway.ready"}}}}, {"methods", methods}};
}

class LocalHermes : public ::testing::Test
{
protected:
    LocalHermes()
    {
        QDir(root.path()).mkpath(QStringLiteral("hermes"));
        useScenario(hermesScenario());
        records->set(HermesLaunchStore::keyPrefix + agentID,
                     QJsonDocument(QJsonObject{{"version", 1},
                                               {"executable", QStringLiteral(NEMBA_FAKE_HERMES)},
                                               {"home", hermesHome()}})
                         .toJson(QJsonDocument::Compact));
        // Nothing of the app's own environment but the listed variables reaches the child.
        qputenv("NEMBA_CANARY", "leaked");

        factory = std::make_unique<LiveGatewaySideFactory>(LiveGatewaySideFactory::Setup{
            true, root.filePath(QStringLiteral("Agents")), root.filePath(QStringLiteral("Media")),
            root.filePath(QStringLiteral("Files")), []() -> OpenClawDeviceIdentity { throw std::runtime_error("no OpenClaw gateway here"); },
            &launches, &origins});
        delegate = std::make_unique<GatewayAppDelegate>(
            *factory, true, GatewayAppDelegate::Places{root.path(), root.filePath(QStringLiteral("Omp"))});
        factory->agentStore()->add(GatewayAgent{agentID, QStringLiteral("hermes"), QStringLiteral("Desk Hermes"), QString(),
                                                QString(), QString(), std::nullopt, std::nullopt},
                                   QString());

        registry = makeLocalRouteRegistry(*registryDefaults);
        delegate->installLocalBridge(*registry);
        delegate->service()->start();
    }

    ~LocalHermes() override
    {
        registry.reset();
        delegate.reset();
        qunsetenv("NEMBA_CANARY");
    }

    [[nodiscard]] QString hermesHome() const { return root.filePath(QStringLiteral("hermes")); }

    // Read by the fake when it starts: a test calls this before its first request.
    void useScenario(const QJsonObject &scenario) const
    {
        QFile file(hermesHome() + QStringLiteral("/fake-hermes.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(scenario).toJson());
    }

    // The same agent's Responses operations for another owner, a paired device.
    [[nodiscard]] std::unique_ptr<ScopedResponsesTransport> otherOwner() const
    {
        auto *gateway = dynamic_cast<GatewayService *>(delegate->service());
        if (!gateway)
            return nullptr;
        return std::make_unique<ScopedResponsesTransport>(&gateway->responses(), agentID, QStringLiteral("phone-1"));
    }

    [[nodiscard]] QStringList fakeLog() const
    {
        QFile file(hermesHome() + QStringLiteral("/fake-hermes.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The parameters of every request of `method` the fake received.
    [[nodiscard]] QList<QJsonObject> params(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QString &line : fakeLog()) {
            if (!line.startsWith(QLatin1String("request: ")))
                continue;
            const QJsonObject request = QJsonDocument::fromJson(line.mid(9).toUtf8()).object();
            if (request.value(QLatin1String("method")).toString() == method)
                found.append(request.value(QLatin1String("params")).toObject());
        }
        return found;
    }

    std::shared_ptr<AgentBackend> bot() { return registry->backend(botID); }

    QTemporaryDir root;
    std::unique_ptr<UserDefaults> records = UserDefaults::inMemory();
    HermesLaunchStore launches{*records};
    CronJobOriginStore origins{*records};
    std::unique_ptr<UserDefaults> registryDefaults = UserDefaults::inMemory();
    std::unique_ptr<LiveGatewaySideFactory> factory;
    std::unique_ptr<GatewayAppDelegate> delegate;
    std::unique_ptr<BackendRegistry> registry;
};

// Runs the task on, and says when it settled.
QCoro::Task<> settle(QCoro::Task<BackendResult> task, std::shared_ptr<bool> done)
{
    try {
        (void)co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

// Runs the task on and keeps its result once it settled.
QCoro::Task<> keep(QCoro::Task<BackendResult> task, std::shared_ptr<std::optional<BackendResult>> result)
{
    try {
        *result = co_await std::move(task);
    } catch (...) {
        *result = BackendResult{QStringLiteral("failed"), std::nullopt, {}};
    }
}

BackendRoutineDraft draft(const char *name)
{
    BackendRoutineDraft made;
    made.name = QString::fromUtf8(name);
    made.prompt = QStringLiteral("Sum up the news.");
    made.timing = BackendRoutineTiming::every(std::chrono::minutes(15));
    made.isEnabled = true;
    return made;
}

} // namespace

TEST_F(LocalHermes, AHermesBotOfTheRosterServesTheRegistrysLocalRoute)
{
    ASSERT_TRUE(bot());
    const BackendCapabilities capabilities = runSync(bot()->capabilities());
    EXPECT_TRUE(capabilities.routines);

    // One session per key.
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const BackendSession again = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                     QStringLiteral("key-1")));
    EXPECT_EQ(session.id, "d1");
    EXPECT_EQ(again.id, "d1");
    EXPECT_EQ(params(QStringLiteral("session.create")).size(), 1);

    // A turn streams its deltas.
    QStringList deltas;
    BackendInput input;
    input.text = QStringLiteral("Hi");
    const BackendResult result = runSync(bot()->send(session.id, input, [&deltas](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            deltas.append(*delta);
        co_return;
    }));
    EXPECT_EQ(result.text, "Hello");
    EXPECT_EQ(deltas.join(QString()), "Hello");

    // The child got its two arguments, its home, Nemba's skill and only the listed variables.
    const QStringList log = fakeLog();
    EXPECT_EQ(log.filter(QStringLiteral("argument: ")), (QStringList{"argument: -m", "argument: tui_gateway.entry"}));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_HOME=") + hermesHome()));
    const QStringList skills = log.filter(QStringLiteral("environment: HERMES_TUI_SKILLS="));
    ASSERT_EQ(skills.size(), 1);
    EXPECT_TRUE(skills.first().endsWith(QLatin1String("nemba-agent-backend"))) << skills.first().toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("NEMBA_CANARY")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("environment: PYTHONPATH")).isEmpty());
}

// Hermes streams its reply as message deltas, one every 200 ms: the owner of
// the delegated turn shows each part as it comes, the first within 150 ms.
TEST_F(LocalHermes, AReplyGrowsInItsOwnerAsItStreams)
{
    QJsonArray submitted{reply(QJsonObject())};
    for (const char *piece : {"Streaming ", "from Hermes ", "at a ", "steady pace."}) {
        submitted.append(event("message.delta", {{"text", piece}}));
        submitted.append(QJsonObject{{"pauseMs", 200}});
    }
    submitted.append(event("message.complete"));
    useScenario(hermesScenario({{"prompt.submit", calls({submitted})}}));

    ManualClock clock;
    DelegationStore store(root.filePath(QStringLiteral("Delegations")));
    DelegationCenter::Services services;
    services.clock = &clock;
    StreamedReply streamed;
    {
        DelegationCenter center(*registry, store, services);
        const DelegationCenter::SendResult sent
            = center.send(botID, TurnRequest{QStringLiteral("Hi"), {}, {}}, std::nullopt, QStringLiteral("chat-1"));
        streamed = watchStreamedReply(center, clock, QStringLiteral("chat-1"), sent.requestID);
    }
    store.flush();

    ASSERT_TRUE(streamed.finished);
    const QString whole = QStringLiteral("Streaming from Hermes at a steady pace.");
    EXPECT_GE(streamed.shown.size(), 3) << streamed.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(eachGrows(streamed.shown)) << streamed.shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(whole.startsWith(streamed.shown.value(0)));
    ASSERT_TRUE(streamed.firstShownAfter.has_value());
    EXPECT_LE(*streamed.firstShownAfter, std::chrono::milliseconds(150));
    EXPECT_EQ(streamed.finalContent, whole);
}

TEST_F(LocalHermes, RoutinesAreCreatedEditedListedAndDeleted)
{
    const BackendRoutine created = runSync(bot()->createRoutine(draft("Morning")));
    EXPECT_EQ(created.id, "j1");
    const BackendRoutine edited = runSync(bot()->updateRoutine(created.id, draft("Evening")));
    EXPECT_EQ(edited.id, "j2");
    const QList<BackendRoutine> listed = runSync(bot()->routines());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name, "Evening");
    runSync(bot()->deleteRoutine(edited.id));

    QStringList actions;
    for (const QJsonObject &request : params(QStringLiteral("cron.manage")))
        actions.append(request.value(QLatin1String("action")).toString() + u' '
                       + request.value(QLatin1String("name")).toString());
    EXPECT_EQ(actions, (QStringList{"add Morning", "list ", "add Evening", "remove j1", "list ", "remove j2"}));
}

TEST_F(LocalHermes, AStopReachesHermesAsAnInterrupt)
{
    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Plans"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    BackendInput first;
    first.text = QStringLiteral("Hi");
    (void)runSync(bot()->send(session.id, first, [](BackendUpdate) -> QCoro::Task<> { co_return; }));

    const CancellationToken stop = CancellationToken::create();
    bool streaming = false;
    BackendInput input;
    input.text = QStringLiteral("Think long");
    auto settled = std::make_shared<bool>(false);
    settle(bot()->send(
               session.id, input,
               [&streaming](BackendUpdate) -> QCoro::Task<> {
                   streaming = true;
                   co_return;
               },
               stop),
           settled);
    ASSERT_TRUE(waitUntil([&] { return streaming; }));
    stop.cancel();
    ASSERT_TRUE(waitUntil([&] { return !params(QStringLiteral("session.interrupt")).isEmpty(); }));
    EXPECT_EQ(params(QStringLiteral("session.interrupt")).first(), (QJsonObject{{"session_id", "h1"}}));
    ASSERT_TRUE(waitUntil([&] { return *settled; }));
}

TEST_F(LocalHermes, AKilledChildIsLaunchedAgainAndARemovedAgentIsRetired)
{
    (void)runSync(bot()->capabilities());
    const QStringList pids = fakeLog().filter(QStringLiteral("pid: "));
    ASSERT_EQ(pids.size(), 1);
    ::kill(pids.first().mid(5).toInt(), SIGKILL);

    // The next request finds the connection ended and builds anew.
    ASSERT_TRUE(waitUntil([&] {
        try {
            (void)runSync(bot()->capabilities());
        } catch (...) {
            return false;
        }
        return fakeLog().filter(QStringLiteral("pid: ")).size() == 2;
    }));

    origins.record(QStringLiteral("chat"), QStringLiteral("j9"), botID);
    factory->agentStore()->remove(agentID);
    ASSERT_TRUE(waitUntil([&] { return !registry->configuration(botID); }));
    EXPECT_EQ(launches.launch(agentID), std::nullopt);
    EXPECT_TRUE(origins.originMap(botID).isEmpty());
    // The retired back end took its child down.
    ASSERT_TRUE(waitUntil([&] { return ::kill(fakeLog().filter(QStringLiteral("pid: ")).last().mid(5).toInt(), 0) != 0; }));
}

TEST_F(LocalHermes, AnUploadedPdfReachesHermesAsAFileAndTheReplyStreamsAToolAndAnImage)
{
    QImage chart(24, 16, QImage::Format_RGB32);
    chart.fill(QColor(0x2f, 0x6f, 0xd8));
    const QString chartPath = hermesHome() + QStringLiteral("/chart.png");
    ASSERT_TRUE(chart.save(chartPath));
    const QJsonObject tool{{"tool_id", "t1"}, {"name", "web_search"}, {"summary", "Searching sales figures"}};
    QJsonObject toolDone = tool;
    toolDone.insert(QStringLiteral("result"), QStringLiteral("3 results"));
    useScenario(hermesScenario(
        {{"file.attach", QJsonArray{reply(QJsonObject{{"ref_text", "[file: report.pdf]"}})}},
         {"prompt.submit",
          QJsonArray{reply(QJsonObject()), event("message.delta", {{"text", "Let me look. "}}), event("tool.start", tool),
                     event("tool.complete", toolDone),
                     event("message.delta", {{"text", QStringLiteral("Here:\n\nMEDIA:%1\n").arg(chartPath)}}),
                     event("message.complete")}}}));

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Sales"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const QByteArray pdf("%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");
    BackendInput input;
    input.text = QStringLiteral("Chart this");
    input.attachments.append(BackendAttachment{QStringLiteral("a1"), QStringLiteral("application/pdf"),
                                               QStringLiteral("report.pdf"), BackendAttachment::Delivery::inline_(pdf)});
    QStringList deltas;
    QList<BackendToolEvent> tools;
    QList<BackendFile> media;
    const BackendResult result = runSync(bot()->send(session.id, input, [&](BackendUpdate update) -> QCoro::Task<> {
        if (const QString *delta = update.asDelta())
            deltas.append(*delta);
        if (const BackendToolEvent *event = update.asTool())
            tools.append(*event);
        if (const BackendFile *file = update.asMedia())
            media.append(*file);
        co_return;
    }));

    // The upload was staged on this computer and Hermes was pointed at the file, not sent its bytes.
    const QList<QJsonObject> attached = params(QStringLiteral("file.attach"));
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached.first().value(QLatin1String("name")).toString(), "report.pdf");
    EXPECT_EQ(attached.first().value(QLatin1String("session_id")).toString(), "h1");
    EXPECT_FALSE(attached.first().contains(QLatin1String("data_url")));
    QFile staged(attached.first().value(QLatin1String("path")).toString());
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly)) << staged.fileName().toStdString();
    EXPECT_EQ(staged.readAll(), pdf);
    EXPECT_TRUE(params(QStringLiteral("image.attach")).isEmpty());
    const QList<QJsonObject> prompts = params(QStringLiteral("prompt.submit"));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts.first().value(QLatin1String("text")).toString(), "Chart this\n\n[file: report.pdf]");

    // Deltas stream, the tool ends complete, and the image Hermes named comes back as a file of the reply.
    EXPECT_TRUE(deltas.join(QString()).startsWith(QLatin1String("Let me look. Here:"))) << deltas.join(u'|').toStdString();
    ASSERT_FALSE(tools.isEmpty());
    EXPECT_EQ(tools.last().name, "web_search");
    EXPECT_EQ(tools.last().status, BackendToolStatus::complete);
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(media.first().kind, BackendFile::Kind::image);
    EXPECT_TRUE(result.text.startsWith(QLatin1String("Let me look."))) << result.text.toStdString();
    EXPECT_FALSE(result.text.contains(QLatin1String("MEDIA:")));
    const std::optional<BackendFileHandle> handle = media.first().content.handle();
    ASSERT_TRUE(handle);
    const QImage loaded = QImage::fromData(runSync(bot()->loadFile(*handle, session.id)));
    EXPECT_EQ(loaded.size(), chart.size());
}

TEST_F(LocalHermes, HistoryFoldsABackgroundDelegationResultIntoItsTurn)
{
    const auto row = [](const char *role, const char *text, int id) {
        return QJsonObject{{"role", role}, {"text", text}, {"row_id", id}};
    };
    QJsonObject delegation = row("tool", "", 2);
    delegation.insert(QStringLiteral("name"), QStringLiteral("delegate_task"));
    delegation.insert(QStringLiteral("args"), QJsonObject{{"goal", "Write the report"}});
    // The result comes back after another turn; it belongs to the turn that delegated.
    QJsonObject delivered = row("user", "[delegation finished]", 6);
    delivered.insert(QStringLiteral("display_kind"), QStringLiteral("async_delegation_complete"));
    const QJsonArray rows{row("user", "Write the report in the background", 1), delegation,
                          row("assistant", "Working on it.", 3), row("user", "Meanwhile, what time is it?", 4),
                          row("assistant", "Half past nine.", 5), delivered, row("assistant", "The report is ready.", 7)};
    useScenario(hermesScenario({{"session.history", QJsonArray{reply(QJsonObject{{"messages", rows}})}}}));

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Report"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    const QList<ConversationTurn<BackendFile>> turns = runSync(bot()->history(session.id));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns.at(0).request, "Write the report in the background");
    // The delegated answer replaces what was written before it came; the delivery row opens no turn.
    EXPECT_EQ(turns.at(0).text, "The report is ready.");
    ASSERT_EQ(turns.at(0).tools.size(), 1);
    EXPECT_EQ(turns.at(0).tools.first().name, "delegate_task");
    EXPECT_EQ(turns.at(1).request, "Meanwhile, what time is it?");
    EXPECT_EQ(turns.at(1).text, "Half past nine.");
}

// An approval asked for during this computer's turn belongs to the session:
// the paired phone lists it and answers it, and the turn runs to its end.
TEST_F(LocalHermes, ASecondOwnerSeesAndAnswersTheFirstOwnersApproval)
{
    const QJsonObject approval{{"request_id", "a1"}, {"command", "rm -rf build"}, {"description", "Clean the build folder"},
                               {"choices", QJsonArray{"once", "deny"}}};
    useScenario(hermesScenario(
        {{"prompt.submit", QJsonArray{reply(QJsonObject()), event("approval.request", approval)}},
         {"approval.pending", QJsonArray{reply(QJsonObject{{"approvals", QJsonArray{QJsonObject{{"request_id", "a1"}}}}})}},
         {"approval.respond",
          QJsonArray{reply(QJsonObject{{"resolved", 1}}), event("message.delta", {{"text", "Cleaned up."}}),
                     event("message.complete")}}}));
    const std::unique_ptr<ScopedResponsesTransport> phone = otherOwner();
    ASSERT_TRUE(phone);

    const BackendSession session = runSync(bot()->createSessionWithKey(QStringLiteral("Tidy"), std::nullopt,
                                                                       QStringLiteral("key-1")));
    std::optional<BackendInteraction> asked;
    BackendInput input;
    input.text = QStringLiteral("Tidy up");
    auto result = std::make_shared<std::optional<BackendResult>>();
    keep(bot()->send(session.id, input,
                     [&asked](BackendUpdate update) -> QCoro::Task<> {
                         if (const BackendInteraction *interaction = update.asInteraction())
                             asked = *interaction;
                         co_return;
                     }),
         result);
    ASSERT_TRUE(waitUntil([&] { return asked.has_value(); }));

    const QList<BackendInteraction> listed = runSync(phone->pendingInteractions(session.id));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, asked->id);
    const BackendInteraction answered
        = runSync(phone->resolveInteraction(session.id, asked->id, BackendInteractionResolution::approval("once")));
    EXPECT_EQ(answered.status, BackendInteractionStatus::resolved);
    EXPECT_EQ(params(QStringLiteral("approval.respond")),
              (QList<QJsonObject>{{{"session_id", "h1"}, {"request_id", "a1"}, {"choice", "once"}}}));
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->text, "Cleaned up.");
}

} // namespace nemba::test
