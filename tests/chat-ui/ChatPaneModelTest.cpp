/*
 * Drives a pane model over a fixture's conversation store and a scripted agent, and checks what it
 * passes on: send requests with the drafted configuration, composer focus, keyboard dismissals and
 * a task for the visible chat. Setting a field of the agent signals nothing, so a test announces
 * the change or refreshes the pane by hand. Refreshes and focus requests are queued, so their
 * results are checked after events have been pumped.
 */
#include "ChatPaneModel.h"
#include "ChatPaneTestSupport.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nemba {
namespace {

const BackendID kBotA{QStringLiteral("bot-a")};
const BackendID kBotB{QStringLiteral("bot-b")};

class ChatPaneModelTest : public ::testing::Test
{
protected:
    // The order matters for destruction: the pane goes first, then the agent it reads, then the
    // fixture whose store and registry the agent uses.
    test::ConversationFixture fixture;
    std::unique_ptr<test::PaneAgent> agent;
    std::unique_ptr<ChatPaneModel> pane;

    struct Run
    {
        QString chatID;
        QList<FileReference> files;
        // A copy that shares the cancelled state, so it can still be read after the pane is gone.
        CancellationToken token;
    };
    QList<Run> runs;

    // The arguments live in the coroutine's own frame, so nothing depends on the lambda that calls
    // this. The run is recorded during the call, as the task starts without being awaited.
    static QCoro::Task<> record(QList<Run> *runs, QString chatID, QList<FileReference> files, CancellationToken token)
    {
        runs->append({chatID, files, token});
        co_return;
    }

    void SetUp() override
    {
        ChatMessage withFile = test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("see"), 1);
        FileReference file;
        file.id = QStringLiteral("f1");
        withFile.attachments = {file};
        fixture.seed(QStringLiteral("chat-1"), {withFile});
        fixture.seed(QStringLiteral("chat-2"), {});
        fixture.start();
        agent = std::make_unique<test::PaneAgent>(fixture, QStringLiteral("chat-1"));
        pane = std::make_unique<ChatPaneModel>();
        // Installed before the agent, so that the first chat's work is recorded too.
        pane->setVisibleChatTask([this](QString chatID, QList<FileReference> files, CancellationToken token) {
            return record(&runs, std::move(chatID), std::move(files), std::move(token));
        });
        pane->setAgent(agent.get());
    }

    // Lets queued refreshes and focus requests run.
    void settle() { test::pumpEvents(); }
};

TEST_F(ChatPaneModelTest, SendRaisesTheScrollTriggerFirstAndSendsTheChoiceOnlyToItsBot)
{
    agent->route = ConfigurationBackendRoute::resolved(kBotA);
    // Makes the pane read the new route now; the choice below needs a resolved bot to belong to.
    pane->refreshNow();
    const BackendSessionConfigurationChange fast{BackendOverrideChange::set(QStringLiteral("fast")), std::nullopt};
    pane->selectConfiguration(fast);

    QList<int> triggerAtSend;
    QList<BackendSessionConfigurationChange> sent;
    QObject::connect(pane.get(), &ChatPaneModel::sendRequested, [&](const BackendSessionConfigurationChange &change) {
        // Runs inside the signal, so this is the trigger's value at the moment of sending: 1 and
        // then 2 shows that it was raised before each signal.
        triggerAtSend.append(pane->scrollToLatestTrigger());
        sent.append(change);
    });
    pane->send();
    // The text now addresses another bot: nothing goes with it, even before the pane caught up.
    agent->route = ConfigurationBackendRoute::resolved(kBotB);
    pane->send();

    EXPECT_EQ(triggerAtSend, (QList<int>{1, 2}));
    EXPECT_EQ(sent, (QList<BackendSessionConfigurationChange>{fast, {}}));
    // Sending keeps the choice; the route change drops it once the pane catches up.
    EXPECT_FALSE(pane->configurationDraft().isEmpty());
    agent->announce();
    settle();
    EXPECT_TRUE(pane->configurationDraft().isEmpty());
}

TEST_F(ChatPaneModelTest, TheDraftFollowsTheThreadAndEmptiesWithAnotherChat)
{
    agent->route = ConfigurationBackendRoute::resolved(kBotA);
    pane->refreshNow();
    pane->selectConfiguration({BackendOverrideChange::set(QStringLiteral("fast")), std::nullopt});
    QSignalSpy draftChanges(pane.get(), &ChatPaneModel::draftChanged);

    // Undecided while connections settle: the choice stays.
    agent->route = ConfigurationBackendRoute::unavailable();
    agent->announce();
    settle();
    EXPECT_FALSE(pane->configurationDraft().isEmpty());
    agent->route = ConfigurationBackendRoute::resolved(kBotA);
    agent->announce();
    settle();
    EXPECT_FALSE(pane->configurationDraft().isEmpty());
    EXPECT_EQ(draftChanges.size(), 0);

    // The same bot is addressed in the other chat, so the draft empties because of the chat and
    // not the route. That happens within setAgent(), with no events pumped.
    test::PaneAgent other(fixture, QStringLiteral("chat-2"));
    other.route = ConfigurationBackendRoute::resolved(kBotA);
    pane->setAgent(&other);
    EXPECT_TRUE(pane->configurationDraft().isEmpty());
    EXPECT_EQ(draftChanges.size(), 1);
    // The local agent is destroyed before the pane, so it is taken off first.
    pane->setAgent(nullptr);
}

TEST_F(ChatPaneModelTest, FocusRequestsWaitOneTurnAndYieldToAPendingInteraction)
{
    QSignalSpy focus(pane.get(), &ChatPaneModel::composerFocusRequested);
    // A request number of 0 asks for nothing.
    pane->requestComposerFocus(0);
    settle();
    EXPECT_EQ(focus.size(), 0);

    pane->requestComposerFocus(1);
    EXPECT_EQ(focus.size(), 0);
    settle();
    EXPECT_EQ(focus.size(), 1);

    // A question arrives: the keyboard goes and focus requests are ignored.
    const int dismissals = pane->keyboardDismissals();
    test::askQuestion(fixture, QStringLiteral("chat-1"), QStringLiteral("ask-1"));
    settle();
    ASSERT_TRUE(pane->hasPendingInteraction());
    EXPECT_EQ(pane->pendingInteraction().value(QStringLiteral("text")).toString(), QStringLiteral("Which one?"));
    EXPECT_EQ(pane->keyboardDismissals(), dismissals + 1);
    // Request 2 is used up while the question is open: it is not made up for after the answer, and
    // focus comes again with request 3.
    pane->requestComposerFocus(2);
    settle();
    EXPECT_EQ(focus.size(), 1);

    // Answered: the composer waits for the next request rather than taking focus itself.
    test::answerAll(fixture);
    settle();
    EXPECT_FALSE(pane->hasPendingInteraction());
    EXPECT_EQ(focus.size(), 1);
    pane->requestComposerFocus(3);
    settle();
    EXPECT_EQ(focus.size(), 2);
}

TEST_F(ChatPaneModelTest, TheVisibleChatWorkRunsPerChatAndStopsWithTheChatOrThePane)
{
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].chatID, QStringLiteral("chat-1"));
    ASSERT_EQ(runs[0].files.size(), 1);
    EXPECT_EQ(runs[0].files[0].id, QStringLiteral("f1"));

    // Changes within the chat do not restart it.
    agent->announce();
    settle();
    EXPECT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs[0].token.isCancelled());

    test::PaneAgent other(fixture, QStringLiteral("chat-2"));
    pane->setAgent(&other);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].token.isCancelled());
    EXPECT_EQ(runs[1].chatID, QStringLiteral("chat-2"));

    pane.reset();
    EXPECT_TRUE(runs[1].token.isCancelled());
}

TEST_F(ChatPaneModelTest, AnAgentThatGoesLeavesAnEmptyPaneThatNoLongerReadsIt)
{
    agent.reset();
    EXPECT_TRUE(pane->chatID().isEmpty());
    EXPECT_TRUE(runs[0].token.isCancelled());
    // The chat changes on: nothing reads the gone agent.
    fixture.store->addMessage(QStringLiteral("chat-1"), QStringLiteral("More"), {});
    // Tries both the transcript's pending changes and the queued events, as either could lead back
    // to the destroyed agent.
    pane->transcript()->applyPending();
    settle();
    EXPECT_EQ(pane->transcript()->messageCount(), 0);
}

TEST_F(ChatPaneModelTest, AFixedBotIsReadLiveFromTheRegistry)
{
    pane->setFixedBotID(kBotA.rawValue);
    EXPECT_TRUE(pane->hasFixedBot());
    EXPECT_EQ(pane->fixedBotName(), QStringLiteral("Bot A"));
    EXPECT_EQ(pane->badgeName(), QStringLiteral("Bot A"));
    // With this flag set the badge has no name, although the same bot is fixed.
    pane->setIsDM(true);
    EXPECT_EQ(pane->badgeName(), QString());

    // A bot the registry does not know is no fixed bot.
    pane->setFixedBotID(QStringLiteral("gone"));
    EXPECT_FALSE(pane->hasFixedBot());
}

} // namespace
} // namespace nemba
