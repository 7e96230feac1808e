/*
 * Follows a draft from the first typed character to the stored chat, its first send and its
 * generated title. Typing restarts timers that first prewarm the agent and then write the draft,
 * and the tests step the clock with typeDraft() and advance() to hit both limits exactly. Sending
 * hands the text to the agent, empties the prompt and leaves a title task waiting until the reply
 * ends. Fake agents finish a reply only on endTurn(), so a test has to call it and then
 * pumpEvents() before it can look for a title. The text that describes attachments is tested on
 * its own, without a coordinator.
 */
#include "ChatCoordinatorTestSupport.h"

#include "ManagerRequestText.h"

using namespace nemba;
using namespace nemba::test;

namespace {

using std::chrono::milliseconds;

// Leaves the source unset, as these tests use only the id, name and type. A missing name is passed
// as nullopt, which differs from a blank one until the request text is built.
FileReference file(const QString &id, std::optional<QString> name, const QString &type)
{
    FileReference reference;
    reference.id = id;
    reference.name = std::move(name);
    reference.mimeType = type;
    return reference;
}

class ChatCoordinatorDraftsTest : public ChatCoordinatorFixture
{
};

} // namespace

TEST(ManagerRequestTextTest, DescribesTheTextAndItsAttachments)
{
    // Ten characters over the limit: the expected text keeps 60 and adds an ellipsis.
    const QString longName = QString(70, QLatin1Char('n'));
    // Names are tidied but the message is not: " b\nc.txt " becomes "b c.txt", while " Look "
    // keeps its spaces. A missing name and a name of only white space both become "attachment".
    // Blank text is dropped when there are attachments, so the line does not start with empty
    // space.
    const struct
    {
        const char *name;
        QString text;
        QList<FileReference> attachments;
        QString expected;
    } cases[] = {
        {"text alone stays as it is", QStringLiteral("  Hi there \n"), {}, QStringLiteral("  Hi there \n")},
        {"attachments follow the untrimmed text",
         QStringLiteral(" Look "),
         {file(QStringLiteral("1"), QStringLiteral("a.png"), QStringLiteral("image/png")),
          file(QStringLiteral("2"), QStringLiteral(" b\nc.txt "), QStringLiteral("text/plain"))},
         QStringLiteral(" Look \n\n[The user attached: a.png (image/png), b c.txt (text/plain)]")},
        {"blank text gives the attachment line alone",
         QStringLiteral(" \n"),
         {file(QStringLiteral("1"), std::nullopt, QStringLiteral("application/pdf")),
          file(QStringLiteral("2"), QStringLiteral(" \r "), QStringLiteral("x/y"))},
         QStringLiteral("[The user attached: attachment (application/pdf), attachment (x/y)]")},
        {"long names are cut to 60 characters",
         QString(),
         {file(QStringLiteral("1"), longName, QStringLiteral("text/plain"))},
         QStringLiteral("[The user attached: ") + QString(60, QLatin1Char('n')) + QStringLiteral("… (text/plain)]")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestText(c.text, c.attachments), c.expected);
    }
}

TEST_F(ChatCoordinatorDraftsTest, TypingWritesTheDraftOncePerPauseAndPrewarmsOnTheFirstCharacter)
{
    start();
    const QString id = coordinator->activeID();
    FakeAgent *agent = activeAgent();
    // Drops whatever start-up recorded, so the lists below hold only what typing caused.
    agent->prewarms.clear();

    // The first character prewarms at once. The 250 ms waits are shorter than the 300 ms that
    // count as settled, and each edit starts the wait again, so "Hi" never prewarms.
    typeDraft(QStringLiteral("H"), milliseconds(250));
    typeDraft(QStringLiteral("Hi"), milliseconds(250));
    EXPECT_EQ(agent->prewarms, QStringList{QStringLiteral("H")});
    // One millisecond short of settled; the next step reaches 300 ms.
    typeDraft(QStringLiteral("Hi!"), milliseconds(299));
    EXPECT_EQ(agent->prewarms, QStringList{QStringLiteral("H")});
    advance(milliseconds(1));
    // The settled text prewarms again.
    EXPECT_EQ(agent->prewarms, (QStringList{QStringLiteral("H"), QStringLiteral("Hi!")}));
    EXPECT_FALSE(stored(id));

    // Counted from the last edit this is 300 + 99 = 399 ms, still too early. The write comes at
    // 400 ms.
    advance(milliseconds(99));
    EXPECT_FALSE(stored(id));
    advance(milliseconds(1));
    ASSERT_TRUE(stored(id));
    EXPECT_EQ(stored(id)->draft, QStringLiteral("Hi!"));
    // A draft that is only saved does not name the chat.
    EXPECT_EQ(stored(id)->title, Chat::defaultTitle);

    // Clearing the prompt and typing again warms up again on the first new character.
    typeDraft(QString());
    typeDraft(QStringLiteral("A"));
    EXPECT_EQ(agent->prewarms.last(), QStringLiteral("A"));
}

TEST_F(ChatCoordinatorDraftsTest, ABlankDraftNeverEntersTheChatList)
{
    start();
    const QString id = coordinator->activeID();
    // Waits the full write delay, so the draft is missing because it is blank and not because its
    // write is still pending.
    typeDraft(QStringLiteral("  \n"), ChatCoordinator::draftWriteDelay);
    EXPECT_FALSE(stored(id));
    EXPECT_TRUE(chats->chats().isEmpty());
}

TEST_F(ChatCoordinatorDraftsTest, EditsForChatsThatAreGoneAreDropped)
{
    seedChat(QStringLiteral("c1"), 60);
    seedChat(QStringLiteral("c2"), 50);
    start();
    coordinator->openBotChat(QStringLiteral("c1"));
    // Leaves a write pending for c1 when the chat is deleted. If that write still ran, it could
    // bring the chat back with its file.
    typeDraft(QStringLiteral("about to go"));
    coordinator->deleteChat(QStringLiteral("c1"));
    pumpEvents();
    ASSERT_NE(coordinator->activeID(), QStringLiteral("c1"));

    advance(ChatCoordinator::draftWriteDelay);
    EXPECT_FALSE(stored(QStringLiteral("c1")));
    EXPECT_FALSE(chatFileExists(QStringLiteral("c1")));
}

TEST_F(ChatCoordinatorDraftsTest, DeletingTheDMOfADraftSupersedesItsPendingWrite)
{
    start();
    const QString id = coordinator->activeID();
    // True marks the recipient as a DM, so the unsaved new chat counts as the bot's DM although
    // nothing is stored yet.
    coordinator->setRecipient(ChatRecipient{botA, true});
    typeDraft(QStringLiteral("to the bot"));

    coordinator->deleteDM(botA);
    EXPECT_EQ(coordinator->draftText(), QString());
    EXPECT_FALSE(coordinator->recipient());
    // Passes the time of the pending write, which must not store the text that deleteDM() cleared.
    advance(ChatCoordinator::draftWriteDelay);
    EXPECT_FALSE(stored(id));
}

TEST_F(ChatCoordinatorDraftsTest, SendIgnoresWhatCannotBeSent)
{
    const FileReference picture = file(QStringLiteral("p"), QStringLiteral("p.png"), QStringLiteral("image/png"));
    const struct
    {
        const char *name;
        QString text;
        QList<FileReference> attachments;
        bool alreadyResponding;
        bool sent;
    } cases[] = {
        {"blank text", QStringLiteral(" \n "), {}, false, false},
        {"attachments with blank text", QStringLiteral(" "), {picture}, false, true},
        {"while a reply runs", QStringLiteral("More"), {}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Sends one message and leaves its turn open, so the agent is still responding when the
        // case sends the next.
        if (c.alreadyResponding) {
            coordinator->setDraftText(QStringLiteral("First"));
            coordinator->send({});
        }
        FakeAgent *agent = activeAgent();
        // In the last case the agent already holds "First", so only growth beyond this count shows
        // that the case's own message went out.
        const qsizetype sentBefore = agent->sent.size();
        coordinator->setDraftText(c.text);
        coordinator->setDraftAttachments(c.attachments);

        coordinator->send({});
        EXPECT_EQ(agent->sent.size() > sentBefore, c.sent);
        // A refused send leaves the draft as it was.
        EXPECT_EQ(coordinator->draftText(), c.sent ? QString() : c.text);
        // Empty either because the send took the attachments or because the case had none. A
        // refused send that had some would have to keep them.
        EXPECT_EQ(coordinator->draftAttachments().isEmpty(), c.sent || c.attachments.isEmpty());
        // Closes the turn opened above before the next round restarts.
        if (c.alreadyResponding)
            agent->endTurn();
    }
}

TEST_F(ChatCoordinatorDraftsTest, TheFirstSendMakesTheNewChatAStoredChatAndNamesIt)
{
    start();
    const QString id = coordinator->activeID();
    QPointer<FakeAgent> agent = activeAgent();
    coordinator->setRecipient(ChatRecipient{botA, false});
    coordinator->setDraftText(QStringLiteral("  Book a table  "));

    coordinator->send({});
    // The agent gets the text as typed; the prompt empties, the recipient stays.
    EXPECT_EQ(agent->sent, QStringList{QStringLiteral("  Book a table  ")});
    EXPECT_EQ(agent->recipients, QList<std::optional<BackendID>>{botA});
    EXPECT_EQ(coordinator->draftText(), QString());
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botA, false}));
    ASSERT_TRUE(stored(id));
    EXPECT_EQ(stored(id)->backendID, botA);
    EXPECT_EQ(stored(id)->draft, QString());

    // The chat keeps its agent; a new chat is prepared for next time.
    EXPECT_EQ(agentOf(id), agent.data());
    EXPECT_EQ(coordinator->recentIDs(), QStringList{id});
    ASSERT_TRUE(coordinator->preparedDraft());
    EXPECT_NE(coordinator->preparedDraft()->chatID(), id);
    // The replacement is prepared but not on screen, so it is not attached yet.
    EXPECT_FALSE(fake(coordinator->preparedDraft())->isAttached);

    // The title waits for the reply to end.
    EXPECT_TRUE(coordinator->hasTitleTask(id));
    // Gives a title request the chance to go out too early; none may while the reply is running.
    pumpEvents();
    EXPECT_TRUE(titleRequests.isEmpty());
    agent->endTurn();
    pumpEvents();
    ASSERT_EQ(titleRequests.size(), 1);
    // Trimmed because the message was sent with its outer spaces, and the test does not fix
    // whether the title request keeps them.
    EXPECT_EQ(titleRequests.constFirst().trimmed(), QStringLiteral("Book a table"));
    EXPECT_EQ(stored(id)->title, QStringLiteral("Generated"));
    EXPECT_FALSE(coordinator->hasTitleTask(id));

    // Later messages start no title.
    coordinator->setDraftText(QStringLiteral("And wine"));
    coordinator->send({});
    agent->endTurn();
    pumpEvents();
    EXPECT_EQ(titleRequests.size(), 1);
    EXPECT_FALSE(coordinator->hasTitleTask(id));
}

// The bot's name contains a space, and the whole of "@Bot A" has to go, not just "@Bot". The
// attachment line has the same form that requestText() gives.
TEST_F(ChatCoordinatorDraftsTest, TheTitleTextLeavesOutMentionsAndNamesAttachments)
{
    start();
    const QString id = coordinator->activeID();
    coordinator->setDraftText(QStringLiteral("@Bot A sum this up"));
    coordinator->setDraftAttachments({file(QStringLiteral("r"), QStringLiteral("report.pdf"), QStringLiteral("application/pdf"))});
    coordinator->send({});
    activeAgent()->endTurn();
    pumpEvents();
    EXPECT_EQ(titleRequests,
              QStringList{QStringLiteral("sum this up\n\n[The user attached: report.pdf (application/pdf)]")});
}

TEST_F(ChatCoordinatorDraftsTest, AUserRenameWhileTheTitleIsGeneratedWins)
{
    const struct
    {
        const char *name;
        bool renameDuring;
        std::optional<QString> suggestion;
        QString expected;
    } cases[] = {
        {"the generated title replaces the first", false, QStringLiteral("Dinner plans"), QStringLiteral("Dinner plans")},
        {"no suggestion keeps the title", false, std::nullopt, QStringLiteral("Where to eat")},
        {"a rename meanwhile wins", true, QStringLiteral("Dinner plans"), QStringLiteral("Mine")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        suggestedTitle = c.suggestion;
        // Holds the title generator after it was asked, which opens the gap in which the user can
        // rename the chat.
        titleGate = AsyncResult<void>();
        const QString id = coordinator->activeID();
        coordinator->setDraftText(QStringLiteral("Where to eat"));
        coordinator->send({});
        QPointer<FakeAgent> agent = agentOf(id);
        agent->endTurn();
        pumpEvents();
        // Until a title is generated, the chat carries one taken from the first message.
        ASSERT_EQ(stored(id)->title, QStringLiteral("Where to eat"));
        if (c.renameDuring) {
            coordinator->renameChat(id, QStringLiteral("  Mine \n"));
            // The rename ends the title task at once, so the suggestion that arrives later has
            // nothing to apply it.
            EXPECT_FALSE(coordinator->hasTitleTask(id));
        }
        // Empties the fixture's gate before the held request goes on, so a later request does not
        // wait on a gate already used.
        std::exchange(titleGate, std::nullopt)->resolve();
        pumpEvents();
        EXPECT_EQ(stored(id)->title, c.expected);
    }
}
