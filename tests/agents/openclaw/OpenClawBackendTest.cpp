/*
 * Drives `OpenClawBackend` and `OpenClawConnectionChecker` against a fake gateway, then checks
 * both what they report and which calls reached the gateway. The fixture installs default answers,
 * and tests replace handlers, advertised methods, token or challenge before triggering a call.
 * Results arrive through the event loop, so helpers such as `runSync` and `waitUntil` wait for
 * them, while the reconnect delay runs on a manual clock that the test must advance. Reading the
 * capabilities comes before creating sessions, because that is where the backend learns which
 * models are available.
 */
#include "OpenClawBackend.h"
#include "OpenClawConnectionChecker.h"
#include "OpenClawTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QWebSocketProtocol>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Without a provider the key is left out instead of being sent empty, which lets a test put the
// provider into the id itself, as in "openai/gpt".
QJsonObject model(const QString &id, bool available = true, const QString &provider = {})
{
    QJsonObject entry{{QStringLiteral("id"), id}, {QStringLiteral("available"), available}};
    if (!provider.isEmpty())
        entry.insert(QStringLiteral("provider"), provider);
    return entry;
}

// The list handlers capture the fixture and read its arrays when a call arrives. A test can
// therefore assign models and agents after construction, as long as it does so before the backend
// asks.
class OpenClawBackendTest : public ::testing::Test
{
protected:
    OpenClawBackendTest()
    {
        gateway.on(QStringLiteral("models.list"), [this](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("models"), models}});
        });
        gateway.on(QStringLiteral("agents.list"), [this](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("agents"), agents}});
        });
        // Two commands probe the filter. The first has an alias that merely repeats its name in
        // lower case, and the second has the scope "text"; the capabilities test expects that
        // alias and the whole second command to be dropped.
        gateway.on(QStringLiteral("commands.list"), [](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("commands"),
                                 QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("/Status")},
                                                        {QStringLiteral("source"), QStringLiteral("native")},
                                                        {QStringLiteral("scope"), QStringLiteral("both")},
                                                        {QStringLiteral("textAliases"),
                                                         QJsonArray{QStringLiteral("/status"), QStringLiteral("/whoami")}}},
                                            QJsonObject{{QStringLiteral("name"), QStringLiteral("model")},
                                                        {QStringLiteral("source"), QStringLiteral("native")},
                                                        {QStringLiteral("scope"), QStringLiteral("text")}}}}});
        });
    }

    // The agent id is the one setting that tests vary. All backends share the fixture's clock, so
    // advancing it moves their timers.
    std::shared_ptr<OpenClawBackend> makeBackend(const QString &agentID = QStringLiteral("main"))
    {
        return OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                       BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                       gateway.endpoint(), QString(), agentID, fixedIdentity(), clock);
    }

    ManualClock clock;
    FakeOpenClawGateway gateway;
    QJsonArray models;
    QJsonArray agents;
};

} // namespace

TEST_F(OpenClawBackendTest, CapabilitiesReadModelsDefaultAndCommands)
{
    // Four entries leave two models. The first two ids differ in case, and the unavailable one
    // goes; "gpt" is joined with its provider to "openai/gpt"; the number 5 is no object and is
    // skipped.
    models = {model(QStringLiteral("anthropic/opus"), false), model(QStringLiteral("ANTHROPIC/opus"), true),
              model(QStringLiteral("gpt"), true, QStringLiteral("openai")), QJsonValue(5)};
    // The agent's primary model becomes the default, and its thinking levels are expected as the
    // exact reasoning efforts of that model.
    agents = {QJsonObject{{QStringLiteral("id"), QStringLiteral("main")},
                          {QStringLiteral("model"), QJsonObject{{QStringLiteral("primary"), QStringLiteral("openai/gpt")}}},
                          {QStringLiteral("thinkingLevels"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("low")}},
                                                                        QJsonObject{{QStringLiteral("id"), QStringLiteral("high")}}}}}};
    auto backend = makeBackend();
    const BackendCapabilities capabilities = runSync(backend->capabilities());
    ASSERT_EQ(capabilities.models.size(), 2);
    EXPECT_EQ(capabilities.models[0].id(), QStringLiteral("ANTHROPIC/opus"));
    EXPECT_TRUE(capabilities.models[0].isAvailable());
    EXPECT_EQ(capabilities.models[1].id(), QStringLiteral("openai/gpt"));
    EXPECT_EQ(capabilities.models[1].reasoningEfforts(), (QStringList{QStringLiteral("low"), QStringLiteral("high")}));
    EXPECT_TRUE(capabilities.models[1].reasoningEffortsAreExact());
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("openai/gpt"));
    EXPECT_EQ(backend->availableModelIDs(), (QSet<QString>{QStringLiteral("ANTHROPIC/opus"), QStringLiteral("openai/gpt")}));
    ASSERT_EQ(capabilities.commands.size(), 1);
    EXPECT_EQ(capabilities.commands[0].name, QStringLiteral("Status"));
    EXPECT_EQ(capabilities.commands[0].aliases, QStringList{QStringLiteral("whoami")});
    // One command yields two keys. Lookup uses the lower-case "status", while the spelling keeps
    // the gateway's capital letter.
    EXPECT_EQ(backend->slashCommands().keys().size(), 2);
    EXPECT_EQ(backend->slashCommands().value(QStringLiteral("status")).spelling, QStringLiteral("Status"));
    EXPECT_TRUE(capabilities.routines);
    EXPECT_FALSE(capabilities.routineManagement);
    EXPECT_EQ(gateway.calls().first().params.toObject().value(QStringLiteral("agentId")), QJsonValue(QStringLiteral("main")));
}

TEST_F(OpenClawBackendTest, NoModelsFallBackOnTheBotAndInvalidRequestRetriesOnce)
{
    // Refuses the agentId key, so the first models.list call fails and the repeat without it
    // succeeds, though with no models. Answering by parameter rather than by call count ties the
    // success to the dropped key.
    gateway.on(QStringLiteral("models.list"), [](const FakeOpenClawCall &call) {
        if (call.params.toObject().contains(QStringLiteral("agentId")))
            call.error(QStringLiteral("INVALID_REQUEST"), QStringLiteral("unknown key agentId"));
        else
            call.ok(QJsonObject{});
    });
    // A method the gateway does not advertise must not be called; the list of called methods at
    // the end has no commands.list.
    gateway.methods.removeAll(QStringLiteral("commands.list"));
    auto backend = makeBackend(QStringLiteral("helper"));
    const BackendCapabilities capabilities = runSync(backend->capabilities());
    EXPECT_TRUE(capabilities.models.isEmpty());
    EXPECT_EQ(capabilities.model, QStringLiteral("Claw"));
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("helper"));
    EXPECT_EQ(backend->availableDefaultModelID(), QStringLiteral("helper"));
    EXPECT_TRUE(backend->availableModelIDs().isEmpty());
    // The exact list also bounds the retry: models.list appears twice, not more, and its failure
    // does not keep agents.list from being asked.
    EXPECT_EQ(gateway.methodsCalled(), (QStringList{QStringLiteral("models.list"), QStringLiteral("models.list"), QStringLiteral("agents.list")}));
}

TEST_F(OpenClawBackendTest, SessionsAreListedPageByPageNewestFirst)
{
    int pages = 0;
    gateway.on(QStringLiteral("sessions.list"), [&](const FakeOpenClawCall &call) {
        ++pages;
        const int offset = call.params.toObject().value(QStringLiteral("offset")).toInt();
        QJsonArray rows;
        // A page of 100 rows makes the backend ask again at offset 100; the 3 rows that follow end
        // the listing. That makes 103 rows, of which row 1 has no key and is skipped, leaving 102
        // sessions.
        const int count = offset == 0 ? 100 : 3;
        for (int i = 0; i < count; ++i) {
            const int n = offset + i;
            if (n == 1) {
                rows.append(QJsonObject{{QStringLiteral("nokey"), 1}});
                continue;
            }
            // Row 2 is given by far the latest time although it comes third, so the expected first
            // place can come from sorting alone. Row 0 is the single one created via cron and thus
            // the one session of routine origin.
            rows.append(QJsonObject{{QStringLiteral("key"), QStringLiteral("agent:main:s%1").arg(n)},
                                    {QStringLiteral("updatedAt"), n == 2 ? 2e12 : double(n)},
                                    {QStringLiteral("createdVia"), n == 0 ? QStringLiteral("cron") : QStringLiteral("chat")}});
        }
        call.ok(QJsonObject{{QStringLiteral("sessions"), rows}});
    });
    auto backend = makeBackend();
    const QList<BackendSession> sessions = runSync(backend->listSessions());
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(gateway.calls().last().params.toObject().value(QStringLiteral("offset")), QJsonValue(100));
    EXPECT_EQ(sessions.size(), 102);
    EXPECT_EQ(sessions.first().id, QStringLiteral("agent:main:s2"));
    EXPECT_EQ(runSync(backend->listSessionsOfOrigin(BackendSessionOrigin::routine)).size(), 1);
}

TEST(OpenClawSessionRows, Readers)
{
    // The routine id is the part after "cron:", with or without the agent prefix, and a trailing
    // run id is cut off. An empty job or run part makes the key invalid instead of giving an empty
    // id.
    EXPECT_EQ(OpenClawBackend::routineIDFromSessionKey(QStringLiteral("agent:main:cron:job")), QStringLiteral("job"));
    EXPECT_EQ(OpenClawBackend::routineIDFromSessionKey(QStringLiteral("cron:job:run:r1")), QStringLiteral("job"));
    EXPECT_FALSE(OpenClawBackend::routineIDFromSessionKey(QStringLiteral("cron:job:run:")));
    EXPECT_FALSE(OpenClawBackend::routineIDFromSessionKey(QStringLiteral("agent:main:cron:")));
    EXPECT_EQ(OpenClawBackend::sessionModelID({{QStringLiteral("model"), QStringLiteral("gpt")}, {QStringLiteral("modelProvider"), QStringLiteral("openai")}}),
              QStringLiteral("openai/gpt"));
    // The provider is put in front unless the model already starts with it. That comparison
    // ignores case, so "OpenAI/gpt" is not turned into "openai/OpenAI/gpt".
    EXPECT_EQ(OpenClawBackend::sessionModelID({{QStringLiteral("model"), QStringLiteral("OpenAI/gpt")}, {QStringLiteral("modelProvider"), QStringLiteral("openai")}}),
              QStringLiteral("OpenAI/gpt"));
    // Times may come in seconds or milliseconds and are told apart by size: 1.7e9 seconds and
    // 1.7e12 milliseconds are the same moment. The row has no title, hence the "New chat" expected
    // below.
    const auto seconds = OpenClawBackend::sessionFromRow(QJsonObject{{QStringLiteral("key"), QStringLiteral("k")}, {QStringLiteral("updatedAt"), 1.7e9}});
    const auto millis = OpenClawBackend::sessionFromRow(QJsonObject{{QStringLiteral("key"), QStringLiteral("k")}, {QStringLiteral("updatedAt"), 1.7e12}});
    EXPECT_EQ(seconds->updatedAt, millis->updatedAt);
    EXPECT_EQ(seconds->title, QStringLiteral("New chat"));
    // A choice needs a value, so the entry with just a label is dropped. The label 3 is not text,
    // which costs the first choice its summary but not its place.
    const auto argument = OpenClawBackend::commandArgument(QJsonObject{
        {QStringLiteral("name"), QStringLiteral("a")},
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("value"), QStringLiteral("x")}, {QStringLiteral("label"), 3}},
                                               QJsonObject{{QStringLiteral("label"), QStringLiteral("y")}}}}});
    ASSERT_EQ(argument->choices.size(), 1);
    EXPECT_FALSE(argument->choices[0].summary);
}

TEST_F(OpenClawBackendTest, SessionsAreCreatedRenamedAndDeleted)
{
    models = {model(QStringLiteral("openai/gpt")), model(QStringLiteral("openai/mini"))};
    gateway.on(QStringLiteral("sessions.create"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{{QStringLiteral("key"), QStringLiteral("agent:main:new")}}); });
    gateway.on(QStringLiteral("sessions.patch"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    gateway.on(QStringLiteral("sessions.delete"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
    auto backend = makeBackend();
    // Before the capabilities are read no model is known to be available, so creation fails within
    // the backend. The connection count of 0 confirms that the gateway was not contacted.
    EXPECT_EQ(waitError(observe(backend->createSession(QStringLiteral("t"), std::nullopt))),
              QStringLiteral("OpenClaw did not report this model as available. Configure its provider in OpenClaw, then reconnect."));
    EXPECT_EQ(gateway.connections(), 0);

    (void)runSync(backend->capabilities());
    // No agent is listed here, so there is no primary model and the first available one,
    // "openai/gpt", is used. It is reported as known rather than overridden, because the caller
    // did not choose it.
    const BackendSession session = runSync(backend->createSession(QStringLiteral("Title"), QStringLiteral(" keep spaces")));
    EXPECT_EQ(session.id, QStringLiteral("agent:main:new"));
    EXPECT_EQ(session.configuration.model, BackendConfiguredValue::known(QStringLiteral("openai/gpt")));
    // Instructions stay in the backend under the session id, with their leading space intact. The
    // exact comparison of the parameters below shows that they are not part of the call.
    EXPECT_EQ(backend->sessionInstructions().value(session.id), QStringLiteral(" keep spaces"));
    const QJsonObject created = gateway.calls().last().params.toObject();
    EXPECT_EQ(created, (QJsonObject{{QStringLiteral("agentId"), QStringLiteral("main")},
                                    {QStringLiteral("label"), QStringLiteral("Title")},
                                    {QStringLiteral("model"), QStringLiteral("openai/gpt")}}));

    BackendSessionConfigurationChange change;
    change.model = BackendOverrideChange::set(QStringLiteral("openai/mini"));
    change.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    // An explicit choice is reported as overridden. The reasoning effort is set as well, but the
    // last call must not contain a key of that name.
    const BackendSession chosen = runSync(backend->createSessionWithOptions(QStringLiteral("T2"), std::nullopt, change, QStringLiteral("k")));
    EXPECT_EQ(chosen.configuration.model, BackendConfiguredValue::overridden(QStringLiteral("openai/mini")));
    EXPECT_FALSE(gateway.calls().last().params.toObject().contains(QStringLiteral("reasoningEffort")));
    // Ids from the caller must match exactly: "OPENAI/mini" is refused although "openai/mini" is
    // available.
    change.model = BackendOverrideChange::set(QStringLiteral("OPENAI/mini"));
    EXPECT_FALSE(waitError(observe(backend->createSessionWithOptions(QStringLiteral("T3"), std::nullopt, change, QStringLiteral("k")))).isEmpty());

    runSync(backend->renameSession(session.id, QStringLiteral("Renamed")));
    EXPECT_EQ(gateway.calls().last().params.toObject().value(QStringLiteral("label")), QJsonValue(QStringLiteral("Renamed")));
    runSync(backend->deleteSession(session.id));
    // Deleting takes two calls, and their order matters: the session is archived first, then
    // deleted. The instructions stored for it have to go too, or they would outlive the session.
    const QList<FakeOpenClawCall> &calls = gateway.calls();
    EXPECT_EQ(calls[calls.size() - 2].params.toObject().value(QStringLiteral("archived")), QJsonValue(true));
    EXPECT_EQ(calls.last().method, QStringLiteral("sessions.delete"));
    EXPECT_TRUE(backend->sessionInstructions().isEmpty());
}

TEST_F(OpenClawBackendTest, OneCronWatchAnnouncesCronEventsAndResubscribesAfterADrop)
{
    auto backend = makeBackend();
    // Both requests start before either has finished, so they must share one connection attempt. A
    // single handshake shows that they did.
    const auto first = observe(backend->capabilities());
    const auto second = observe(backend->capabilities());
    waitDone(first);
    waitDone(second);
    EXPECT_TRUE(backend->isWatchingCron());
    EXPECT_EQ(gateway.handshakes(), 1);

    gateway.sendEvent(QStringLiteral("tick"), QJsonObject{});
    gateway.sendEvent(QStringLiteral("cron"), QJsonObject{});
    const std::optional<BackendChange> change = runSync(backend->changes().next());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->backendID, BackendID{QStringLiteral("bot")});

    gateway.dropAll();
    // The backend has to notice the drop before the clock moves; otherwise the time would pass
    // before the reconnect delay has begun and the steps below would measure nothing.
    ASSERT_TRUE(waitUntil([&] { return !backend->connection()->isConnected(); }));
    pumpEvents();
    // Brackets the delay: after 4 seconds there is still one handshake, and one more second, 5 in
    // total, brings the second.
    advanceAndSettle(clock, 4s);
    EXPECT_EQ(gateway.handshakes(), 1);
    advanceAndSettle(clock, 1s);
    // The handshake alone is not enough to wait for. The new socket must also be established, or
    // the cron event sent next could find no receiver.
    ASSERT_TRUE(waitUntil([&] { return gateway.handshakes() == 2 && gateway.establishedSockets() == 1; }));
    pumpEvents();
    gateway.sendEvent(QStringLiteral("cron"), QJsonObject{});
    EXPECT_TRUE(runSync(backend->changes().next()));

    // Releasing the backend must close its socket instead of leaving the watch running. Two close
    // codes are expected because the dropped connection counts as the first.
    backend.reset();
    ASSERT_TRUE(waitUntil([&] { return gateway.closeCodes().size() == 2; }));
    EXPECT_EQ(gateway.closeCodes().last(), QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(OpenClawBackendTest, TheCheckerReportsTheGatewaysWords)
{
    OpenClawConnectionChecker checker(fixedIdentity(), clock);
    // A leading space and an http: scheme are both accepted and still lead to the ws: gateway. A
    // successful check closes its own connection afterwards.
    runSync(checker.check(QStringLiteral(" ") + gateway.endpoint().replace(QStringLiteral("ws:"), QStringLiteral("http:")), QString(),
                          QStringLiteral("main")));
    ASSERT_TRUE(waitUntil([&] { return gateway.closeCodes().size() == 1; }));
    EXPECT_EQ(gateway.closeCodes().last(), QWebSocketProtocol::CloseCodeGoingAway);

    gateway.token = QStringLiteral("right");
    EXPECT_EQ(waitError(observe(checker.check(gateway.endpoint(), QStringLiteral("wrong"), QStringLiteral("main")))),
              QStringLiteral("UNAUTHORIZED: gateway token mismatch"));
    // Each step undoes the previous fault before adding its own, so the message can come from one
    // cause alone. Here the token is cleared before a required method is taken away.
    gateway.token.clear();
    gateway.methods.removeAll(QStringLiteral("tools.effective"));
    EXPECT_EQ(waitError(observe(checker.check(gateway.endpoint(), QString(), QStringLiteral("main")))),
              QStringLiteral("Nemba requires OpenClaw 2026.7.1 or later. This gateway is missing: tools.effective"));
    gateway.methods = FakeOpenClawGateway::allMethods();
    gateway.challenge = FakeOpenClawGateway::Challenge::blankNonce;
    EXPECT_EQ(waitError(observe(checker.check(gateway.endpoint(), QString(), QStringLiteral("main")))),
              QStringLiteral("OpenClaw did not send a connection challenge."));
    // Four closes add up from one successful check and three failed ones, so failures also release
    // their sockets. The missing challenge is closed as a protocol error.
    ASSERT_TRUE(waitUntil([&] { return gateway.closeCodes().size() == 4; }));
    EXPECT_EQ(gateway.closeCodes().last(), QWebSocketProtocol::CloseCodeProtocolError);

    bool identityRead = false;
    // The identity callback records whether it was run. Both addresses, a plain ws: one on another
    // computer and one with an ftp: scheme, must be refused before the identity is read, so the
    // flag stays false.
    OpenClawConnectionChecker refusing([&] { identityRead = true; return testIdentity(); }, clock);
    EXPECT_EQ(waitError(observe(refusing.check(QStringLiteral("ws://192.0.2.7:1"), QString(), QStringLiteral("main")))),
              QStringLiteral("OpenClaw on another computer needs a wss:// address, so its token is not sent in clear."));
    EXPECT_EQ(waitError(observe(refusing.check(QStringLiteral("ftp://127.0.0.1"), QString(), QStringLiteral("main")))),
              QStringLiteral("Enter a valid server URL."));
    EXPECT_FALSE(identityRead);
}
