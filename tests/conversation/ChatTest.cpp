/*
 * Checks how a chat is read from and written to its JSON file, and how its title, recipient and
 * archive state are derived. Most file tests pass a JSON literal through read(), which hands the
 * bytes to Chat::decodeFile, and then compare fields. The tests of damaged input rely on
 * DecodingError being thrown, either just as a yes or no through readable() or with the path it
 * carries. The title tests share one roster, because mentions are matched against the bot names in
 * it.
 */
#include "Chat.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

Chat read(const char *json)
{
    return Chat::decodeFile(QByteArray(json));
}

// Only a DecodingError counts as unreadable. An exception of another type leaves the function and
// fails the test, so a damaged file can't pass for the wrong reason.
bool readable(const char *json)
{
    try {
        (void)read(json);
        return true;
    } catch (const DecodingError &) {
        return false;
    }
}

ChatMessage userMessage(const QString &content)
{
    return ChatMessage::make(ChatMessage::newID(), MessageOrigin::user(), content, false, false, false,
                             QDateTime::currentDateTimeUtc());
}

// The title tests depend on the name "Bob": "@Bob" is a full mention of this bot and "@Bo" is the
// start of one.
const QList<BackendConfiguration> kRoster{BackendConfiguration::direct(
    BackendID{"b"}, BackendKind::responses(), "Bob", QString(), QString(), "https://example.com")};

} // namespace

TEST(ChatTest, ReadingDefaultsAndDates)
{
    const Chat chat = read(R"({"id":"c","updatedAt":500,"messages":[{"id":"m","createdAt":10.25}]})");
    EXPECT_EQ(chat.title, "New chat");
    EXPECT_EQ(chat.draft, "");
    EXPECT_FALSE(chat.backendID);
    EXPECT_FALSE(chat.isDM);
    EXPECT_FALSE(chat.archivedAt);
    EXPECT_FALSE(chat.isUnread);
    EXPECT_FALSE(chat.sessionID);
    // The last message's date wins over the stored 500. Dates in the file are seconds since
    // 2001-01-01 UTC, which is Unix second 978307200, so 10.25 becomes 978307210250 milliseconds.
    EXPECT_EQ(chat.updatedAt, QDateTime::fromMSecsSinceEpoch(978307210250, Qt::UTC));

    // With no messages the stored date is used: 1 second gives 978307201000.
    EXPECT_EQ(read(R"({"id":"c","updatedAt":1})").updatedAt, QDateTime::fromMSecsSinceEpoch(978307201000, Qt::UTC));
    // A null date falls back to the time of reading, so only a lower bound can be checked, with
    // one millisecond of slack.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    EXPECT_GE(read(R"({"id":"c","draft":"x","updatedAt":null})").updatedAt, before);
    // The title "New conversation" is read as the current default title, just as a null one is.
    EXPECT_EQ(read(R"({"id":"c","title":"New conversation"})").title, "New chat");
    EXPECT_EQ(read(R"({"id":"c","title":null})").title, "New chat");
}

TEST(ChatTest, OlderDirectChatForm)
{
    const Chat chat = read(R"({"id":"c","dmBackendID":{"rawValue":"x"},"isDM":false,"backendID":{"rawValue":"y"}})");
    // The older key beats backendID and makes the chat direct even though the file says isDM is
    // false. Writing then uses the current keys only, so the old form goes away on the next save.
    EXPECT_EQ(chat.backendID, BackendID{"x"});
    EXPECT_TRUE(chat.isDM);
    const QJsonObject written = chat.toJson();
    EXPECT_FALSE(written.contains("dmBackendID"));
    EXPECT_EQ(written.value("backendID").toObject().value("rawValue"), "x");
    EXPECT_EQ(written.value("isDM"), true);
}

TEST(ChatTest, UnreadableFiles)
{
    const char *cases[] = {R"({"title":"x"})",         R"({"id":null})",          R"({"id":"c","isUnread":"yes"})",
                           R"({"id":"c","messages":{}})", R"({"id":"c","updatedAt":"x"})", R"({"id":"c","messages":[{"origin":{}}]})",
                           "not json",                 R"(["id"])"};
    for (const char *json : cases) {
        // Adds the JSON to a failure's output, since the cases share one expectation.
        SCOPED_TRACE(json);
        EXPECT_FALSE(readable(json));
    }
}

// The damaged file's log line names where the damage lies.
TEST(ChatTest, DamageNamesItsPath)
{
    // Path steps are joined by dots and array positions are written "Index n", counted from zero.
    // In the first case the empty message at 0 reads well, so the path names Index 1. A missing
    // key is named too, as with the backend's name.
    const struct
    {
        const char *json;
        const char *path;
    } cases[] = {
        {R"({"id":"c","messages":[{},{"content":1}]})", "messages.Index 1.content"},
        {R"({"id":"c","messages":[{"createdAt":"x"}]})", "messages.Index 0.createdAt"},
        {R"({"id":"c","messages":[{"origin":{"backend":{}}}]})", "messages.Index 0.origin.backend.name"},
        {R"({"id":"c","messages":[{"delegationIDs":["a",2]}]})", "messages.Index 0.delegationIDs.Index 1"},
        {R"({"id":"c","messages":[{"delegationTurnIDs":{"t":1}}]})", "messages.Index 0.delegationTurnIDs.t"},
        {R"({"id":"c","messages":[{"attachments":[1]}]})", "messages.Index 0.attachments.Index 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)read(c.json);
            // Reached only when reading did not throw, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "read";
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.pathText(), QString::fromUtf8(c.path));
        }
    }
}

TEST(ChatTest, FileIsCompactAndRoundTrips)
{
    Chat chat;
    chat.id = "c";
    chat.messages = {userMessage("hello")};
    // Reading takes updatedAt from the last message, so the two must agree here or the chat read
    // back would not equal this one.
    chat.updatedAt = chat.messages.last().createdAt;
    chat.backendID = BackendID{"b"};
    // This is the file's zero date, hence the 0 expected in the bytes below.
    chat.archivedAt = QDateTime::fromMSecsSinceEpoch(978307200000, Qt::UTC);
    chat.sessionID = "s";
    const QByteArray bytes = Chat::encodeFile(chat);
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("sessionID"));
    EXPECT_TRUE(bytes.contains(R"("archivedAt":0)"));
    Chat back = Chat::decodeFile(bytes);
    EXPECT_NE(back, chat); // sessionID is part of equality and never stored
    back.sessionID = "s";
    EXPECT_EQ(back, chat);

    Chat plain;
    plain.id = "p";
    plain.updatedAt = QDateTime::currentDateTimeUtc();
    const QJsonObject json = plain.toJson();
    // Optional values that are unset leave their keys out instead of writing null. QJsonObject
    // returns its keys sorted, so the expected list is alphabetical.
    EXPECT_EQ(json.keys(), (QStringList{"draft", "id", "isDM", "isUnread", "messages", "title", "updatedAt"}));
}

TEST(ChatTest, ProvisionalTitles)
{
    EXPECT_EQ(Chat::provisionalTitle("Mine", "draft", kRoster), "Mine");
    // A draft that is only a mention leaves no text, so the default title stays.
    EXPECT_EQ(Chat::provisionalTitle("New chat", "  @Bob  ", kRoster), "New chat");
    // An unfinished mention at the end is dropped as well.
    EXPECT_EQ(Chat::provisionalTitle("New chat", "fix it @Bo", kRoster), "fix it");
    // Blank lines are skipped and only the first line with text is used.
    EXPECT_EQ(Chat::provisionalTitle("New chat", "\n\nsecond line\nthird", kRoster), "second line");
    const QString title = Chat::provisionalTitle("New chat", QString(60, u'x') + "\nmore", kRoster);
    // Of the 60 characters 48 are kept, followed by an ellipsis.
    EXPECT_EQ(title, QString(48, u'x') + QStringLiteral("…"));
}

TEST(ChatTest, TitlesFromMessages)
{
    ChatMessage manager = userMessage("ignored");
    manager.origin = MessageOrigin::manager();
    // Messages that don't come from the user are passed over, so this list offers no title.
    EXPECT_EQ(Chat::titleFromMessages({manager}, kRoster), "New chat");
    EXPECT_EQ(Chat::titleFromMessages({manager, userMessage("@Bob plan a trip")}, kRoster), "plan a trip");
    // A mention in link form keeps its label, unlike the plain "@Bob" above.
    EXPECT_EQ(Chat::titleFromMessages({userMessage("[@Bob](nemba://agent/b)")}, kRoster), "@Bob");
    // The first user message decides alone: when it is blank, later ones are not tried.
    EXPECT_EQ(Chat::titleFromMessages({userMessage("  "), userMessage("later text")}, kRoster), "New chat");
}

TEST(ChatTest, DerivedValues)
{
    Chat chat;
    chat.draft = "  \n";
    EXPECT_FALSE(chat.hasDraft());
    chat.draft = "x";
    EXPECT_FALSE(chat.canArchive()); // a draft only
    chat.messages = {userMessage("m")};
    // Archiving needs at least one message and no archive date yet.
    EXPECT_TRUE(chat.canArchive());
    chat.archivedAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(chat.canArchive());
    EXPECT_FALSE(chat.recipient());
    chat.backendID = BackendID{"b"};
    chat.isDM = true;
    EXPECT_EQ(chat.recipient(), (ChatRecipient{BackendID{"b"}, true}));
}
