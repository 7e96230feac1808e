/*
 * Checks how ChatTranscriptRows keeps a ChatTranscriptModel in step with a chat. Messages come
 * from an agent, and the exchanges of delegated requests from the store's messages and the threads
 * published on the feed, so either side can change without the other. StoreAgent reads its
 * messages from the store, while ListAgent hands out a list set by the test. The usual proof is
 * that rows updated bit by bit equal those of a full rebuild by transcriptRows::rows, with
 * dataChanged sent for the changed rows alone.
 */
#include "AbstractManagerAgent.h"
#include "ActivityRowSource.h"
#include "ChatTranscriptRows.h"
#include "ConversationTestSupport.h"
#include "ExchangeProjection.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// Shows the store's messages of one chat, as the manager agent does.
class StoreAgent : public AbstractManagerAgent
{
public:
    StoreAgent(ConversationStore &store, QString chatID)
        : m_store(store)
        , m_chatID(std::move(chatID))
    {
    }

    [[nodiscard]] QString chatID() const override { return m_chatID; }
    // Read from the store on each call, so there is no copy to fall behind.
    [[nodiscard]] MessageList messages() const override { return m_store.messages(m_chatID); }
    // No turn runs through this agent and the calls below do nothing: the tests change the store,
    // the feed or the message list instead of sending.
    [[nodiscard]] bool isResponding() const override { return false; }
    [[nodiscard]] std::optional<TaskHandle<>> turn() const override { return std::nullopt; }
    void attach() override {}
    void stopListening() override {}
    void detach() override {}
    void prewarm(const QString &) override {}
    void send(const QString &, const QList<FileReference> &, const std::optional<BackendID> &,
              const BackendSessionConfigurationChange &) override
    {
    }

private:
    // Held by reference, so the store must outlive the agent.
    ConversationStore &m_store;
    QString m_chatID;
};

// Thread t1 of `chat` with its turn1 running and answering `text`, as the delegation feed publishes it.
void publishRunningTurn(test::ConversationFixture &conversations, const QString &chat, const QString &text)
{
    // The ids t1, turn1 and a1 are the same on each call, so another text reads as the same turn
    // growing and not as a new one.
    conversations.feed.publish(
        {test::threadWith(QStringLiteral("t1"), chat,
                          {test::turnWith(QStringLiteral("turn1"),
                                          {DelegationTurnItem::answer(test::textItem(QStringLiteral("a1"), text))},
                                          DelegationTurnStatus::running())})});
}

TEST(TranscriptRowsTest, RowsFollowTheStoredChat)
{
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    // Seeding comes before start(), here and in the tests below.
    conversations.seed(QStringLiteral("chat"),
                       {test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("Hello"), 10),
                        test::chatMessage(QStringLiteral("m1"), MessageOrigin::manager(),
                                                   QStringLiteral("Hi there"), 20)});
    conversations.start();
    StoreAgent agent(*conversations.store, QStringLiteral("chat"));
    ChatTranscriptModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ChatTranscriptRows rows(agent, *conversations.store, nullptr, model);
    // The seeded messages may not be there as soon as start() returns, so the model is made to ask
    // again until both have come.
    ASSERT_TRUE(test::waitUntil([&] {
        model.invalidate();
        return model.messageCount() == 2;
    }));
    EXPECT_EQ(model.rows().constLast().message.content, QStringLiteral("Hi there"));
    EXPECT_TRUE(model.rows().constLast().isLatest);
    // The manager's text is listed and the user's "Hello" is not.
    EXPECT_EQ(rows.textsToPrepare(), QStringList{QStringLiteral("Hi there")});

    // A change of the chat's messages reaches the model.
    conversations.store->appendMessageIfMissing(test::chatMessage(QStringLiteral("m2"), MessageOrigin::system(),
                                                                  QStringLiteral("Reconnect a bot."), 30),
                                                QStringLiteral("chat"), std::nullopt, false);
    // No invalidate in this wait: the change has to reach the model by itself. StoreAgent emits
    // nothing, so the word must come from the store.
    EXPECT_TRUE(test::waitUntil([&] { return model.messageCount() == 3; }));
}

// Messages set by the test, as the manager agent shows them while a reply streams.
class ListAgent : public StoreAgent
{
public:
    using StoreAgent::StoreAgent;

    void setMessages(MessageList messages)
    {
        // The list is stored before the signal goes out, because a receiver may call messages()
        // from inside it. The signal is sent even for an unchanged list.
        m_messages = std::move(messages);
        Q_EMIT messagesChanged();
    }
    // Takes the place of the store's messages. A test whose exchanges depend on a message has to
    // put it in the store as well.
    [[nodiscard]] MessageList messages() const override { return m_messages; }

private:
    MessageList m_messages;
};

TEST(TranscriptRowsTest, RowsTakenApartLeaveTheModelToTheAgentItShowsNow)
{
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    conversations.start();
    ListAgent before(*conversations.store, QStringLiteral("before"));
    ListAgent now(*conversations.store, QStringLiteral("now"));
    const ChatMessage hello = test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("Hello"), 10);
    before.setMessages({hello});
    now.setMessages({hello, test::chatMessage(QStringLiteral("m1"), MessageOrigin::manager(), QStringLiteral("Hi"), 20)});
    ChatTranscriptModel model;
    auto shown = std::make_unique<ChatTranscriptRows>(before, *conversations.store, nullptr, model);
    model.applyPending();
    ASSERT_EQ(model.messageCount(), 1);

    // As a pane does when it is handed another agent.
    model.setRowsProvider({});
    // The new object is built before the assignment destroys the old one, so for a moment both are
    // tied to the same model. The old one's destructor runs last and must not take the new
    // provider away.
    shown = std::make_unique<ChatTranscriptRows>(now, *conversations.store, nullptr, model);
    model.applyPending();
    ASSERT_EQ(model.messageCount(), 2);
    // Emptied by hand, so that any rebuild shows as a count other than 0.
    model.setRows({});
    // The agent shown before goes on changing (a reply of its chat streams):
    // the model does not rebuild for it.
    before.setMessages({hello, hello});
    // Both agents now have two messages, so a rebuild set off by the old agent would give 2,
    // whichever list it read.
    EXPECT_EQ(model.messageCount(), 0);
    // The same list again: the signal alone must bring the rows back.
    now.setMessages(now.messages());
    EXPECT_EQ(model.messageCount(), 2);
}

TEST(TranscriptRowsTest, AnUpdateTouchesOnlyTheRowsItChangesAndMatchesAFullRebuild)
{
    const QString chat = QStringLiteral("chat");
    MessageList messages;
    for (int i = 0; i < 8; ++i) {
        messages.append(test::chatMessage(QStringLiteral("m%1").arg(i),
                                          i % 2 == 0 ? MessageOrigin::user() : MessageOrigin::manager(),
                                          QStringLiteral("Message %1").arg(i), 10 * i));
    }
    // m3 owns a delegated request whose turn streams.
    messages[3].delegationIDs = {QStringLiteral("t1")};
    // Ties m3 to the turn that publishTurn sends, so each new text of that turn changes m3's row.
    messages[3].delegationTurnIDs = {{QStringLiteral("t1"), QStringLiteral("turn1")}};
    messages[7].isStreaming = true;
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    conversations.seed(chat, messages);
    conversations.start();
    const auto publishTurn = [&](const QString &text) { publishRunningTurn(conversations, chat, text); };
    publishTurn(QStringLiteral("Working"));
    // Waits for the store, since the exchanges are made from its messages and not from the
    // agent's.
    ASSERT_TRUE(test::waitUntil([&] { return conversations.store->messages(chat).size() == 8; }));

    ListAgent agent(*conversations.store, chat);
    agent.setMessages(messages);
    ChatTranscriptModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ChatTranscriptRows rows(agent, *conversations.store, nullptr, model);
    // What the model is compared with: texts from the agent's list, exchanges from the store. It
    // is worked out anew on each call, so it follows every edit.
    const auto fullRebuild = [&] {
        return transcriptRows::rows(agent.messages(),
                                    ExchangeProjection::exchanges(conversations.store->messages(chat),
                                                                  conversations.store->threadsByChat(chat)));
    };
    model.applyPending();
    ASSERT_EQ(model.rows(), fullRebuild());

    const ChatMessage added = test::chatMessage(QStringLiteral("m8"), MessageOrigin::user(), QStringLiteral("More"), 90);
    struct Edit
    {
        const char *name;
        std::function<void()> apply;
        QStringList touched;
    };
    // Each edit starts from the list and the store as those before left them, so their order is
    // part of the test. touched names rows that send dataChanged; rows inserted or removed have
    // signals of their own. That is why a new message lists m7, which stops being the latest, and
    // why m7 is listed again when m8 goes and it becomes the latest once more.
    const QList<Edit> edits = {
        {"text streams into the last reply", [&] { messages.last().content += QStringLiteral(" and more"); },
         {QStringLiteral("m7")}},
        {"the delegated turn streams", [&] { publishTurn(QStringLiteral("Working on it")); }, {QStringLiteral("m3")}},
        {"a new message", [&] { messages.append(added); }, {QStringLiteral("m7")}},
        {"an earlier message changes", [&] { messages[1].content = QStringLiteral("Edited"); }, {QStringLiteral("m1")}},
        // m6 now follows the user's m4: a smaller gap.
        {"a message goes", [&] { messages.removeAt(5); }, {QStringLiteral("m6")}},
        {"the last message goes", [&] { messages.removeLast(); }, {QStringLiteral("m7")}},
        {"the stored reply after the owner changes",
         [&] { conversations.store->settleMessage(chat, QStringLiteral("m7"), MessageOrigin::manager(), QStringLiteral("Done")); },
         {}},
        {"a turn is sent",
         [&] {
             // m9 and m10 go into the agent's list alone and are not in the store. m7 was the
             // latest row and loses that.
             messages.append(test::chatMessage(QStringLiteral("m9"), MessageOrigin::user(), QStringLiteral("Next"), 100));
             messages.append(test::chatMessage(QStringLiteral("m10"), MessageOrigin::manager(), QString(), 110));
             messages.last().isStreaming = true;
         },
         {QStringLiteral("m7")}},
        {"the delegated turn streams as the reply does",
         [&] {
             // The turn belongs to m3 and the text to m10. Both change in one step, and the rows
             // between them must stay untouched.
             publishTurn(QStringLiteral("Almost done"));
             messages.last().content = QStringLiteral("Partial");
         },
         {QStringLiteral("m3"), QStringLiteral("m10")}},
        {"the thread starts its next turn for a new message",
         [&] {
             ChatMessage request = test::chatMessage(QStringLiteral("m11"), MessageOrigin::user(), QStringLiteral("Then"), 120);
             ChatMessage owner = test::chatMessage(QStringLiteral("m12"), MessageOrigin::manager(), QString(), 130);
             owner.delegationIDs = {QStringLiteral("t1")};
             owner.delegationTurnIDs = {{QStringLiteral("t1"), QStringLiteral("turn2")}};
             owner.awaitsDelegationResult = true;
             // Both messages go into the store and into the list: the list gives the rows, but the
             // exchange of m12 is projected from the store's copy.
             for (const ChatMessage &message : {request, owner}) {
                 conversations.store->appendMessageIfMissing(message, chat, std::nullopt, false);
                 messages.append(message);
             }
             DelegationTurn next = test::turnWith(QStringLiteral("turn2"), {}, DelegationTurnStatus::running());
             // The turn starts at the time of m12, the reply that owns it.
             next.startedAt = test::at(130);
             // turn1 is published again with the text it already has, so m3 is not touched. m10
             // is, as it is no longer the latest row.
             conversations.feed.publish({test::threadWith(
                 QStringLiteral("t1"), chat,
                 {test::turnWith(QStringLiteral("turn1"),
                                 {DelegationTurnItem::answer(test::textItem(QStringLiteral("a1"), QStringLiteral("Almost done")))},
                                 DelegationTurnStatus::running()),
                  next})});
         },
         {QStringLiteral("m10")}},
        // A send to a bot: its thread's turn runs before the placeholder
        // reply is linked to it, as the manager links it after the hand-off.
        {"a new thread's turn starts before its reply is linked",
         [&] {
             ChatMessage request = test::chatMessage(QStringLiteral("m13"), MessageOrigin::user(), QStringLiteral("Go"), 140);
             ChatMessage placeholder = test::chatMessage(QStringLiteral("m14"), MessageOrigin::manager(), QString(), 150);
             placeholder.isStreaming = true;
             for (const ChatMessage &message : {request, placeholder}) {
                 conversations.store->appendMessageIfMissing(message, chat, std::nullopt, false);
                 messages.append(message);
             }
             DelegationTurn turn = test::turnWith(QStringLiteral("turn3"), {}, DelegationTurnStatus::running());
             turn.startedAt = test::at(150);
             // t2 is added to the threads the store already has, so t1 and the exchanges made from
             // it stay as they are.
             QList<DelegationThread> threads = conversations.store->threadsByChat(chat);
             threads.append(test::threadWith(QStringLiteral("t2"), chat, {turn}));
             conversations.feed.publish(threads);
         },
         {QStringLiteral("m12")}},
        {"the placeholder is linked to the running turn",
         [&] {
             conversations.store->awaitDelegatedReply(chat, QStringLiteral("m14"), QStringLiteral("t2"),
                                                      QStringLiteral("turn3"));
             // The link was made in the store's copy of m14, which was appended last there. The
             // list has to take that copy over, or the agent would go on showing the unlinked
             // placeholder.
             messages.last() = conversations.store->messages(chat).constLast();
         },
         // Once as the store links it, once as the agent shows the linked message.
         {QStringLiteral("m14"), QStringLiteral("m14")}},
    };
    for (const Edit &edit : edits) {
        SCOPED_TRACE(edit.name);
        QStringList touched;
        // Collects the id of each element in each changed range, in the order of the signals and
        // with repeats, so a row updated twice is listed twice.
        const QMetaObject::Connection spy = QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model, [&](const QModelIndex &first, const QModelIndex &last) {
                for (int i = first.row(); i <= last.row(); ++i)
                    touched.append(model.index(i).data(ChatTranscriptModel::ElementIdRole).toString());
            });
        edit.apply();
        // Lets the changes of the store and the feed arrive before the agent's list changes. What
        // each side causes is then seen apart, which is how m14 comes to be touched twice.
        test::pumpEvents();
        agent.setMessages(messages);
        model.applyPending();
        // The lambda refers to touched, which ends with this round of the loop.
        QObject::disconnect(spy);

        EXPECT_EQ(model.rows(), fullRebuild());
        EXPECT_EQ(model.elements(), chatTranscriptElements(model.rows()));
        QStringList expected;
        // Each expected id starts with "row:", so a header that sends dataChanged fails the
        // comparison too.
        for (const QString &id : edit.touched)
            expected.append(QStringLiteral("row:") + id);
        EXPECT_EQ(touched, expected);
    }
}

TEST(TranscriptRowsTest, ExchangesProjectedAheadMakeTheRowsOfTheChatAsItIsThen)
{
    // A pane makes a long chat's exchanges a pass before its rows: what
    // changed in between (a turn streaming, a message) is in the rows.
    const QString chat = QStringLiteral("chat");
    MessageList messages{test::chatMessage(QStringLiteral("m0"), MessageOrigin::user(), QStringLiteral("Go"), 10),
                         test::chatMessage(QStringLiteral("m1"), MessageOrigin::manager(), QString(), 20)};
    messages[1].delegationIDs = {QStringLiteral("t1")};
    messages[1].delegationTurnIDs = {{QStringLiteral("t1"), QStringLiteral("turn1")}};
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    conversations.seed(chat, messages);
    conversations.start();
    const auto publishTurn = [&](const QString &text) {
        publishRunningTurn(conversations, chat, text);
        // The published turn must have reached the store before the next step reads it.
        test::pumpEvents();
    };
    publishTurn(QStringLiteral("Working"));
    ASSERT_TRUE(test::waitUntil([&] { return conversations.store->messages(chat).size() == 2; }));
    ListAgent agent(*conversations.store, chat);
    agent.setMessages(messages);
    ChatTranscriptModel model;
    ChatTranscriptRows rows(agent, *conversations.store, nullptr, model);
    // The exchanges are made here, while the turn still says "Working" and the chat has two
    // messages. The model has no rows from them yet.
    rows.projectExchanges();

    // From here on the exchanges made ahead are out of date: the turn has grown and m2 is about to
    // arrive.
    publishTurn(QStringLiteral("Working on it"));
    messages.append(test::chatMessage(QStringLiteral("m2"), MessageOrigin::user(), QStringLiteral("And"), 30));
    agent.setMessages(messages);
    model.applyPending();
    const QList<MessageRow> expected = transcriptRows::rows(
        agent.messages(),
        ExchangeProjection::exchanges(conversations.store->messages(chat), conversations.store->threadsByChat(chat)));
    EXPECT_EQ(model.rows(), expected);
    ASSERT_EQ(model.rows().size(), 3);
    // The comparison above would also hold if neither side had an exchange, so this makes sure
    // that m1 has one.
    ASSERT_TRUE(model.rows().at(1).exchange);
}

// A long chat's older exchanges are not kept for their rows: the card of an
// old reply reads its exchange when it is shown, and again when it changes.
TEST(TranscriptRowsTest, AnOlderRepliesCardReadsItsExchangeFromTheTranscript)
{
    const QString chat = QStringLiteral("chat");
    const QString threadID = QStringLiteral("t1");
    // Twenty more than the projection holds, so the exchanges of the oldest replies, o2 among
    // them, are not kept. Taken from the constant, the count still fits when that changes.
    const int replies = int(LiveExchangeProjection::kHeldNewest) + 20;
    MessageList messages;
    QList<DelegationTurn> turns;
    for (int i = 0; i < replies; ++i) {
        // All replies belong to one thread, and each has a turn of its own: o2 is answered by
        // turn2, which is turns[2].
        const QString turnID = QStringLiteral("turn%1").arg(i);
        messages.append(test::chatMessage(QStringLiteral("u%1").arg(i), MessageOrigin::user(), QStringLiteral("Ask"), 2 * i));
        ChatMessage owner = test::chatMessage(QStringLiteral("o%1").arg(i), MessageOrigin::manager(), QString(), 2 * i + 1);
        owner.delegationIDs = {threadID};
        owner.delegationTurnIDs = {{threadID, turnID}};
        messages.append(owner);
        turns.append(test::turnWith(turnID, {DelegationTurnItem::answer(test::textItem(turnID, QStringLiteral("Answer")))}));
    }
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    conversations.seed(chat, messages);
    conversations.start();
    conversations.feed.publish({test::threadWith(threadID, chat, turns)});
    ASSERT_TRUE(test::waitUntil([&] { return !conversations.store->threadsByChat(chat).isEmpty(); }));
    // Projected afresh from the store on each call, so after the correction below it gives the
    // corrected exchange. The number of a reply is its place among the exchanges.
    const auto expected = [&](int reply) {
        return ExchangeProjection::exchanges(conversations.store->messages(chat), conversations.store->threadsByChat(chat))
            .at(reply);
    };
    ListAgent agent(*conversations.store, chat);
    agent.setMessages(ExchangeProjection::messages(conversations.store->messages(chat), conversations.store->threadsByChat(chat)));
    ChatTranscriptModel model;
    ChatTranscriptRows rows(agent, *conversations.store, nullptr, model);
    model.applyPending();
    // Each reply brings its question along, hence twice as many messages.
    ASSERT_EQ(model.messageCount(), 2 * replies);

    std::optional<Exchange> shown;
    int reads = 0;
    // Stands for the card of one reply: it keeps the exchange it was last given and counts how
    // often it was given one.
    ActivityRowSource card([&](const std::optional<Exchange> &exchange) {
        shown = exchange;
        ++reads;
    });
    card.setTranscript(&model);
    // Only with both the transcript and an id does the card have a row to read; setting the id
    // must be enough to fill it.
    card.setMessageID(QStringLiteral("o2"));
    EXPECT_EQ(shown, expected(2));

    // Reads made while the card was set up are not counted.
    reads = 0;
    turns[2].setAnswerText(QStringLiteral("Answer, corrected"));
    // The whole thread is published again although one answer differs.
    conversations.feed.publish({test::threadWith(threadID, chat, turns)});
    test::pumpEvents();
    model.applyPending();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, expected(2));
    // One changed turn gives the card one read, however many other turns came in the same list.
    EXPECT_EQ(reads, 1);
}

TEST(TranscriptRowsTest, UploadProgressTouchesOnlyMessagesBeingSent)
{
    // The second of the three flags is set here and clear in the message below; otherwise both are
    // plain messages of the user.
    ChatMessage sending = ChatMessage::make(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("files"), false,
                                            true, false, test::at(1));
    FileReference file;
    file.id = QStringLiteral("f1");
    // Upload progress is keyed by the file's id, so this attachment is what connects f1 to u1.
    sending.attachments = {file};
    const ChatMessage sent = ChatMessage::make(QStringLiteral("u0"), MessageOrigin::user(), QStringLiteral("x"), false,
                                               false, false, test::at(0));
    ChatTranscriptModel model;
    // The message already sent comes first, and its row must stay quiet when progress arrives.
    model.setRows(transcriptRows::rows({sent, sending}, {}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setAttachmentProgress({{QStringLiteral("f1"), 0.25}});
    ASSERT_EQ(changed.size(), 1);
    const QModelIndex index = changed[0][0].value<QModelIndex>();
    EXPECT_EQ(index.data(ChatTranscriptModel::MessageIdRole).toString(), QStringLiteral("u1"));
    const QVariantMap delivery = index.data(ChatTranscriptModel::DeliveryRole).toMap();
    EXPECT_TRUE(delivery.value(QStringLiteral("isSending")).toBool());
    // Progress sits in the delivery map under the file's id. 0.25 is exact in binary, so plain
    // equality holds.
    EXPECT_EQ(delivery.value(QStringLiteral("progress")).toMap().value(QStringLiteral("f1")).toDouble(), 0.25);
}

} // namespace
} // namespace nemba
