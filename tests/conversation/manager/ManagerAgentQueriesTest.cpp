/*
 * Checks what a manager agent reports about its chat: the bot a draft would go to, what that bot
 * offers, who can be mentioned and where they run, and whether the target is managed. It also
 * covers loading a file from a bot. Several tests change the registry after the agent is made and
 * ask again, so the answers have to follow the current state. Binding the chat to a session bot
 * overrides mentions and the choice among connected bots, until that bot is removed.
 */
#include "ManagerAgentTestSupport.h"

#include "RegistryTestSupport.h"

namespace nemba::test {
namespace {

class ManagerAgentQueriesTest : public ManagerAgentFixture
{
};

// Flattens a route to text so that a table row can state it and a failure can print it. The bot's
// id is read only for a resolved route.
std::string routeText(const ConfigurationBackendRoute &route)
{
    switch (route.kind()) {
    case ConfigurationBackendRoute::Kind::resolved:
        return "resolved " + route.backendID()->rawValue.toStdString();
    case ConfigurationBackendRoute::Kind::unavailable:
        return "unavailable";
    case ConfigurationBackendRoute::Kind::ambiguous:
        return "ambiguous";
    }
    // The switch has no default, which lets compilers warn about a kind that is not handled; this
    // return covers the path after it.
    return {};
}

// An explicit recipient wins over a mention, and a mention over the count of connected bots. A
// named bot is resolved even when offline or while reconciling. With nobody named, exactly one
// connected bot is needed, and reconciling makes the route unavailable even then.
TEST_F(ManagerAgentQueriesTest, TheDraftsRouteInAnOpenChat)
{
    start();
    makeAgent();
    const auto connected = BackendConnectionStatus::connected(QStringLiteral("m"));
    const auto offline = BackendConnectionStatus::offline(QStringLiteral("Gone"));
    const struct
    {
        const char *name;
        BackendConnectionStatus a;
        BackendConnectionStatus b;
        bool reconciling;
        const char *draft;
        std::optional<BackendID> recipient;
        std::string route;
    } cases[] = {
        {"recipient", connected, connected, false, "@Bea hi", botA, "resolved bot-a"},
        {"mention", connected, connected, false, "@Bea hi", std::nullopt, "resolved bot-b"},
        {"mention of an offline bot", connected, offline, true, "@Bea hi", std::nullopt, "resolved bot-b"},
        {"two connected", connected, connected, false, "hi", std::nullopt, "ambiguous"},
        {"one connected", offline, connected, false, "hi", std::nullopt, "resolved bot-b"},
        {"none connected", offline, offline, false, "hi", std::nullopt, "unavailable"},
        {"reconciling", offline, connected, true, "hi", std::nullopt, "unavailable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One agent serves all rows, so each row sets both statuses and the flag; nothing is left
        // over from the row before.
        setStatus(botA, c.a);
        setStatus(botB, c.b);
        registry->setReconcilingConnections(c.reconciling);
        // In "one connected", bot A is offline and bot B connected, so "hi" resolves to bot-b. In
        // "reconciling" the statuses are the same and only the flag turns that into unavailable.
        EXPECT_EQ(routeText(agent->addressedBackendID(QString::fromUtf8(c.draft), c.recipient)), c.route);
    }
}

TEST_F(ManagerAgentQueriesTest, TheAddressedBotsCapabilities)
{
    start();
    makeAgent();
    BackendCapabilities capabilities;
    capabilities.commands = {BackendCommand{QStringLiteral("compact"), {}, {}, {}, {}}};
    capabilities.defaultModelID = QStringLiteral("large");
    capabilities.sessionConfiguration.reasoningEffort = std::nullopt;
    // Only bot B gets capabilities, and only after the agent was made, so the "@Bea" queries below
    // must read them from the registry.
    registry->setCapabilities(botB, capabilities);

    EXPECT_EQ(agent->commands(QStringLiteral("@Bea"), std::nullopt), capabilities.commands);
    EXPECT_EQ(agent->defaultModelID(QStringLiteral("@Bea"), std::nullopt), QStringLiteral("large"));
    EXPECT_EQ(agent->sessionConfigurationCapabilities(QStringLiteral("@Bea"), std::nullopt),
              capabilities.sessionConfiguration);

    // Ambiguous, and a bot without capabilities: nothing to offer.
    for (const std::optional<BackendID> &recipient : {std::optional<BackendID>(), std::optional<BackendID>(botA)}) {
        EXPECT_TRUE(agent->commands(QStringLiteral("hi"), recipient).isEmpty());
        EXPECT_TRUE(agent->models(QStringLiteral("hi"), recipient).isEmpty());
        EXPECT_EQ(agent->defaultModelID(QStringLiteral("hi"), recipient), std::nullopt);
        // This query returns a plain value and not an optional, so having nothing to offer shows
        // in its empty fields.
        const BackendSessionConfigurationCapabilities none
            = agent->sessionConfigurationCapabilities(QStringLiteral("hi"), recipient);
        EXPECT_EQ(none.model, std::nullopt);
        EXPECT_EQ(none.reasoningEffort, std::nullopt);
    }
}

TEST_F(ManagerAgentQueriesTest, AChatBoundToASessionBotFollowsItAlone)
{
    start();
    makeAgent();
    EXPECT_TRUE(agent->isOpen());
    // Both bots can be mentioned while the chat is open; the binding below empties this list.
    EXPECT_EQ(agent->mentionCandidates().size(), 2);

    bindSession(botA);
    ASSERT_EQ(agent->lastSessionBackend()->id, botA);
    EXPECT_FALSE(agent->isOpen());
    EXPECT_TRUE(agent->mentionCandidates().isEmpty());
    // The same draft resolves to bot-b in an open chat. Here the binding outranks the mention.
    EXPECT_EQ(routeText(agent->addressedBackendID(QStringLiteral("@Bea hi"), std::nullopt)), "resolved bot-a");
    EXPECT_EQ(agent->connection(), ChatConnection::ready);
    setStatus(botA, BackendConnectionStatus::offline(QStringLiteral("Gone")));
    // Bot B was not touched, so the chat's state depends on the session bot alone.
    EXPECT_EQ(agent->connection(), ChatConnection::notConnected);
    // Brought back because the message sent next has to reach this bot.
    setStatus(botA, BackendConnectionStatus::connected(QStringLiteral("m")));

    // The session bot answers, whoever the message names.
    send(QStringLiteral("@Bea hi"));
    // Read before events are pumped: send has already added the user's text and, after it, an
    // empty message for the reply to fill.
    EXPECT_EQ(agent->messages().constLast().content, QString());
    EXPECT_EQ(agent->messages().at(agent->messages().size() - 2).content, QStringLiteral("@Bea hi"));
    pumpEvents();
    // One input comes from bindSession and one from the message just sent.
    EXPECT_EQ(backend(botA)->inputs.size(), 2);
    EXPECT_TRUE(backend(botB)->inputs.isEmpty());
    // The trace still records that a bot was mentioned, although the mention did not steer the
    // message.
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("transaction nemba.turn.mentioned=true")));

    // A session bot that is gone no longer binds the chat.
    registry->removeConfiguration(botA);
    EXPECT_EQ(agent->lastSessionBackend(), std::nullopt);
    EXPECT_TRUE(agent->isOpen());
}

TEST_F(ManagerAgentQueriesTest, MentionCandidatesNameWhereEachBotRuns)
{
    start({managedBot(localComputerID, QStringLiteral("helper"), QStringLiteral("Local")),
           managedBot(QStringLiteral("studio"), QStringLiteral("writer"), QStringLiteral("Writer"))},
          {computer(QStringLiteral("studio"), QStringLiteral("Studio"), QStringLiteral("t1"))});
    // Has both an address and the label "Office". The host reported below is the label, not
    // c.example.
    registry->addDirectConfiguration(BackendConfiguration::direct(BackendID{QStringLiteral("bot-c")},
                                                                  BackendKind::responses(), QStringLiteral("Cy"),
                                                                  QStringLiteral("ns"), QStringLiteral("s"),
                                                                  QStringLiteral("https://c.example"),
                                                                  QStringLiteral("Office")),
                                     QStringLiteral("key"));
    makeAgent();

    QHash<QString, QString> hosts;
    QList<BackendID> order;
    for (const MentionCandidate &candidate : agent->mentionCandidates()) {
        hosts.insert(candidate.configuration.name, candidate.host);
        order.append(candidate.configuration.id);
        // Each candidate carries the status the registry holds for that bot.
        EXPECT_EQ(candidate.status, registry->status(candidate.configuration.id));
    }
    QList<BackendID> configured;
    for (const BackendConfiguration &configuration : registry->configurations())
        configured.append(configuration.id);
    // Candidates keep the registry's order, whichever computer or address a bot belongs to.
    EXPECT_EQ(order, configured);
    EXPECT_EQ(hosts.value(QStringLiteral("Local")), QStringLiteral("This computer"));
    EXPECT_EQ(hosts.value(QStringLiteral("Writer")), QStringLiteral("Studio"));
    EXPECT_EQ(hosts.value(QStringLiteral("Ada")), QStringLiteral("bot.example"));
    EXPECT_EQ(hosts.value(QStringLiteral("Cy")), QStringLiteral("Office"));

    // Unpaired: its bots stay listed with no host to name.
    registry->removePairedComputer(QStringLiteral("studio"));
    for (const MentionCandidate &candidate : agent->mentionCandidates()) {
        if (candidate.configuration.name == QStringLiteral("Writer")) {
            EXPECT_EQ(candidate.host, QString());
        }
    }
}

TEST_F(ManagerAgentQueriesTest, WhetherTheTargetRunsOnAComputer)
{
    start({managedBot(localComputerID, QStringLiteral("helper"), QStringLiteral("Local"))});
    makeAgent();
    // The id is read back from the registry, and the assertion below confirms that the first entry
    // is the managed bot and not one of the direct ones.
    const BackendID local = registry->configurations().constFirst().id;
    ASSERT_TRUE(registry->configurations().constFirst().isManaged());

    // An id that is given decides alone, and an unknown one counts as not managed. Without an id,
    // one managed bot among the candidates is enough for true.
    const struct
    {
        const char *name;
        std::optional<BackendID> id;
        bool managed;
    } cases[] = {
        {"managed bot", local, true},
        {"direct bot", botA, false},
        {"unknown bot", BackendID{QStringLiteral("bot-gone")}, false},
        {"no bot, one managed among them", std::nullopt, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agent->isManagedTarget(c.id), c.managed);
    }

    // Bound to a direct session bot: that bot decides.
    bindSession(botA);
    // The same call returned true in the table above. The managed bot is still configured, but the
    // session bot now answers for the chat.
    EXPECT_FALSE(agent->isManagedTarget(std::nullopt));
}

TEST_F(ManagerAgentQueriesTest, LoadFileFailsForABotThatIsGone)
{
    start();
    makeAgent();
    const DeferredFileLocator locator{BackendID{QStringLiteral("bot-gone")}, QStringLiteral("s1"),
                                      BackendFileHandle{QStringLiteral("f")}};
    // The bot is looked up by the locator's id, and a missing one ends the task in a failure that
    // carries a sentence for the user.
    EXPECT_EQ(sentenceOf(failureOf(agent->loadFile(locator, FileRepresentation::original))),
              QStringLiteral("That agent is no longer connected."));
}

// A bot that never sends the file: the caller's token ends the load at once.
TEST_F(ManagerAgentQueriesTest, CancellingTheTokenEndsAFileLoadTheBotNeverAnswers)
{
    start();
    makeAgent();
    backend(botA)->files.insert(QStringLiteral("f1"), QByteArray("bytes"));
    // The file itself exists; it is this unresolved result, used as the gate, that keeps the bot
    // from delivering it.
    AsyncResult<void> never;
    backend(botA)->loadGate = never;
    const DeferredFileLocator locator{botA, QStringLiteral("s1"), BackendFileHandle{QStringLiteral("f1")}};

    const CancellationToken stop = CancellationToken::create();
    QCoro::Task<QByteArray> loading = agent->loadFile(locator, FileRepresentation::original, stop);
    // Lets the load reach the bot. The check below proves that it did, so that the cancellation
    // meets a load already waiting and not one that never began.
    pumpEvents();
    EXPECT_EQ(backend(botA)->loads, QStringList{QStringLiteral("f1")});
    stop.cancel();
    // The task is moved because it cannot be copied, and running it must end in the exception
    // although the gate is still closed.
    EXPECT_THROW((void)runSync(std::move(loading)), CancellationError);

    // Without a cancellation the same load ends with the bot's bytes.
    backend(botA)->loadGate.reset();
    EXPECT_EQ(runSync(agent->loadFile(locator, FileRepresentation::original)), QByteArray("bytes"));
    // Resolved at the end, and events pumped, so that anything still waiting on the old gate can
    // finish before the fixture is torn down.
    never.resolve();
    pumpEvents();
}

} // namespace
} // namespace nemba::test
