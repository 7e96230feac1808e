#include "AbstractManagerAgent.h"
#include "ChatTranscriptRows.h"
#include "ConversationTestSupport.h"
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
    [[nodiscard]] QList<ChatMessage> messages() const override { return m_store.messages(m_chatID); }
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
    ConversationStore &m_store;
    QString m_chatID;
};

TEST(TranscriptRowsTest, RowsFollowTheStoredChat)
{
    test::ConversationFixture conversations;
    ASSERT_TRUE(conversations.root.isValid());
    conversations.seed(QStringLiteral("chat"),
                       {test::chatMessage(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("Hello"), 10),
                        test::chatMessage(QStringLiteral("m1"), MessageOrigin::manager(),
                                                   QStringLiteral("Hi there"), 20)});
    conversations.start();
    StoreAgent agent(*conversations.store, QStringLiteral("chat"));
    ChatTranscriptModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ChatTranscriptRows rows(agent, *conversations.store, nullptr, model);
    ASSERT_TRUE(test::waitUntil([&] {
        model.invalidate();
        return model.messageCount() == 2;
    }));
    EXPECT_EQ(model.rows().constLast().message.content, QStringLiteral("Hi there"));
    EXPECT_TRUE(model.rows().constLast().isLatest);
    EXPECT_EQ(rows.textsToPrepare(), QStringList{QStringLiteral("Hi there")});

    // A change of the chat's messages reaches the model.
    conversations.store->appendMessageIfMissing(test::chatMessage(QStringLiteral("m2"), MessageOrigin::system(),
                                                                  QStringLiteral("Reconnect a bot."), 30),
                                                QStringLiteral("chat"), std::nullopt, false);
    EXPECT_TRUE(test::waitUntil([&] { return model.messageCount() == 3; }));
}

TEST(TranscriptRowsTest, UploadProgressTouchesOnlyMessagesBeingSent)
{
    ChatMessage sending = ChatMessage::make(QStringLiteral("u1"), MessageOrigin::user(), QStringLiteral("files"), false,
                                            true, false, test::at(1));
    FileReference file;
    file.id = QStringLiteral("f1");
    sending.attachments = {file};
    const ChatMessage sent = ChatMessage::make(QStringLiteral("u0"), MessageOrigin::user(), QStringLiteral("x"), false,
                                               false, false, test::at(0));
    ChatTranscriptModel model;
    model.setRows(transcriptRows::rows({sent, sending}, {}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setAttachmentProgress({{QStringLiteral("f1"), 0.25}});
    ASSERT_EQ(changed.size(), 1);
    const QModelIndex index = changed[0][0].value<QModelIndex>();
    EXPECT_EQ(index.data(ChatTranscriptModel::MessageIdRole).toString(), QStringLiteral("u1"));
    const QVariantMap delivery = index.data(ChatTranscriptModel::DeliveryRole).toMap();
    EXPECT_TRUE(delivery.value(QStringLiteral("isSending")).toBool());
    EXPECT_EQ(delivery.value(QStringLiteral("progress")).toMap().value(QStringLiteral("f1")).toDouble(), 0.25);
}

} // namespace
} // namespace nemba
