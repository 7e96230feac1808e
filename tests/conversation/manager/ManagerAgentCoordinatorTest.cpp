/*
 * Sends one typed message through a ChatCoordinator whose agents come from
 * liveManagerAgentFactory, down to a scripted bot and back. The registry, the bot's script and the
 * center are set up first, since the coordinator is built on them. The send only starts the turn;
 * pumping events carries it to its end, after which the bot's input, the chat's messages and the
 * trace are checked.
 */
#include "ManagerAgentTestSupport.h"

#include "ChatCoordinatorTestSupport.h"

namespace nemba::test {
namespace {

class ManagerAgentCoordinatorTest : public ManagerAgentFixture
{
};

// The app's factory behind the chat coordinator: a message typed in a new
// chat reaches the only connected bot, and its reply the active agent.
TEST_F(ManagerAgentCoordinatorTest, TheCoordinatorsMessagesReachTheBotThroughRealAgents)
{
    startRegistry();
    // With this bot offline, "Hello", which names nobody, has just one bot to go to.
    setStatus(botB, BackendConnectionStatus::offline(QStringLiteral("Gone")));
    backend(botA)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Hi there"), {}, {}}, {}}};
    startCenter();
    // The coordinator gets this store by pointer and the routines by name below; as locals
    // declared before it, both are destroyed after it.
    DeletedOriginStore deletedOrigins(*defaults);
    FakeRoutineService routines;
    ChatCoordinator::Services services;
    services.makeAgent = liveManagerAgentFactory(*center, tracing);
    services.clock = &clock;
    services.now = [] { return at(0); };
    services.deletedOrigins = &deletedOrigins;
    // The callbacks from here on suggest no title and change nothing, which keeps side work out of
    // the turn.
    services.suggestTitle = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    services.sweepMedia = [](const QList<FileReference> &, const QStringList &) {};
    services.rebindSidebar = [](const QMap<BackendID, BackendID> &) {};
    services.applyCacheRebind = [](CacheRebindBatch) -> QCoro::Task<QSet<FileReference>> {
        co_return QSet<FileReference>{};
    };
    ChatCoordinator coordinator(*registry, *chats, *center, *delegationStore, routines, services);
    const QString chat = coordinator.activeID();

    coordinator.setDraftText(QStringLiteral("Hello"));
    coordinator.send({});
    // Must be read before events are pumped: the turn is still open when send returns.
    EXPECT_TRUE(coordinator.agent().isResponding());
    pumpEvents();

    ASSERT_EQ(backend(botA)->inputs.size(), 1);
    EXPECT_EQ(backend(botA)->inputs.first().text, QStringLiteral("Hello"));
    EXPECT_EQ(coordinator.activeID(), chat);
    EXPECT_FALSE(coordinator.agent().isResponding());
    // The user's message and the reply. The assertion also guards the constLast call below against
    // an empty list.
    ASSERT_EQ(coordinator.agent().messages().size(), 2);
    EXPECT_EQ(coordinator.agent().messages().constLast().content, QStringLiteral("Hi there"));
    EXPECT_TRUE(center->listeners().contains(chat));
    EXPECT_TRUE(tracing->log.contains(QStringLiteral("transaction finish 1")));
}

} // namespace
} // namespace nemba::test
