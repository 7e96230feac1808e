/*
 * Checks how a chat is read from its JSON file, written back, and titled from its draft or
 * messages. Most cases feed literal JSON through decodeFile or the lazier decodeStoredFile and
 * compare the resulting values, or compare bytes from encodeFile. The plain encodeFile serves as
 * the yardstick: the cached, streaming overload and the write-back of undecoded messages must
 * match it byte for byte. Order matters in the lazy tests, because reading the message list
 * changes what isDecoded and isUnreadable report. The title tests share one roster holding a
 * single agent, Bob.
 */
#include "Chat.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <vector>

using namespace nemba;

namespace {

// Takes the strict path, in which damage in a message surfaces at once as a DecodingError carrying
// its path.
Chat chatRead(const char *json)
{
    return Chat::decodeFile(QByteArray(json));
}

// Turns a DecodingError into false. An exception of another type passes through and fails the
// calling test, so a crash of a different kind cannot pass for a rejected file.
bool readable(const char *json)
{
    try {
        (void)chatRead(json);
        return true;
    } catch (const DecodingError &) {
        return false;
    }
}

// Each call draws a new ID and the current time, so two messages with the same content are still
// different messages. Tests that compare chats must therefore reuse the same message object.
ChatMessage chatUserMessage(const QString &content)
{
    return ChatMessage::make(ChatMessage::newID(), MessageOrigin::user(), content, false, false, false,
                             QDateTime::currentDateTimeUtc());
}

const QList<BackendConfiguration> kRoster{BackendConfiguration::direct(
    BackendID{"b"}, BackendKind::responses(), "Bob", QString(), QString(), "https://example.com")};

} // namespace

TEST(ChatTest, ReadingDefaultsAndDates)
{
    // The last message's date wins over the file's own updatedAt. Dates count seconds from the
    // start of 2001 in UTC, which is 978307200000 ms since the Unix epoch, so 10.25 becomes
    // 978307210250 and the stored 500 has no effect.
    const Chat chat = chatRead(R"({"id":"c","updatedAt":500,"messages":[{"id":"m","createdAt":10.25}]})");
    EXPECT_EQ(chat.title, "New chat");
    EXPECT_EQ(chat.draft, "");
    EXPECT_FALSE(chat.backendID);
    EXPECT_FALSE(chat.isDM);
    EXPECT_FALSE(chat.archivedAt);
    EXPECT_FALSE(chat.isUnread);
    EXPECT_FALSE(chat.sessionID);
    EXPECT_EQ(chat.updatedAt, QDateTime::fromMSecsSinceEpoch(978307210250, Qt::UTC));

    // With no message to take a date from, the stored value counts: 1 second gives 978307201000.
    EXPECT_EQ(chatRead(R"({"id":"c","updatedAt":1})").updatedAt, QDateTime::fromMSecsSinceEpoch(978307201000, Qt::UTC));
    // A null date falls back to the time of reading. The bound is set 1 ms early, before the read,
    // so the comparison does not hinge on both clock readings falling in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    EXPECT_GE(chatRead(R"({"id":"c","draft":"x","updatedAt":null})").updatedAt, before);
    // This stored title is replaced by the default on reading, just as a null title is.
    EXPECT_EQ(chatRead(R"({"id":"c","title":"New conversation"})").title, "New chat");
    EXPECT_EQ(chatRead(R"({"id":"c","title":null})").title, "New chat");
}

TEST(ChatTest, OlderDirectChatForm)
{
    // The older key overrides both newer ones: backend "y" gives way to "x", and isDM becomes true
    // although the file says false.
    const Chat chat = chatRead(R"({"id":"c","dmBackendID":{"rawValue":"x"},"isDM":false,"backendID":{"rawValue":"y"}})");
    EXPECT_EQ(chat.backendID, BackendID{"x"});
    EXPECT_TRUE(chat.isDM);
    // Writing moves the chat to the newer form, so the older key is gone after one read and write
    // while the backend and the direct flag survive.
    const QJsonObject written = chat.toJson();
    EXPECT_FALSE(written.contains("dmBackendID"));
    EXPECT_EQ(written.value("backendID").toObject().value("rawValue"), "x");
    EXPECT_EQ(written.value("isDM"), true);
}

TEST(ChatTest, UnreadableFiles)
{
    // A wrong type is an error and is not replaced by a default: "yes" for a flag, an object for
    // the message list, text for a date. An id that is missing or null is rejected too, as is a
    // top level that is no object.
    const char *cases[] = {R"({"title":"x"})",         R"({"id":null})",          R"({"id":"c","isUnread":"yes"})",
                           R"({"id":"c","messages":{}})", R"({"id":"c","updatedAt":"x"})", R"({"id":"c","messages":[{"origin":{}}]})",
                           "not json",                 R"(["id"])"};
    for (const char *json : cases) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(readable(json));
    }
}

// The damaged file's log line names where the damage lies.
TEST(ChatTest, DamageNamesItsPath)
{
    // List positions count from zero and appear as "Index n", while object keys appear as they
    // stand. In the first case message 0 is an empty object and reads well, so the path points to
    // message 1. For an empty backend object the path ends in the missing key, "name".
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
            (void)chatRead(c.json);
            // Reached when the damaged file was read without an exception; without this line such
            // a case would pass unnoticed.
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
    chat.messages = {chatUserMessage("hello")};
    // Reading takes updatedAt from the last message, so it has to equal that message's date here
    // or the chat read back would differ.
    chat.updatedAt = chat.messages.last().createdAt;
    chat.backendID = BackendID{"b"};
    // This is the reference date itself, which is why the file must show archivedAt as 0.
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
    // Written a message at a time, the file is byte for byte what the whole chat encodes to.
    chat.messages = {chatUserMessage("hello"), chatUserMessage("again")};
    // The braces copy both lists before the body runs, so assigning chat.messages in the loop
    // cannot alter the second one. The empty list covers the case with no message between the
    // brackets.
    for (const MessageList &messages : {MessageList(), chat.messages.list()}) {
        chat.messages = messages;
        // toJson writes dates in the coding currently in scope, so the scope must be set to the
        // file's own coding before the two results can be compared.
        const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
        EXPECT_EQ(Chat::encodeFile(chat), serializeJson(chat.toJson()));
    }

    Chat plain;
    plain.id = "p";
    plain.updatedAt = QDateTime::currentDateTimeUtc();
    // Unset optional values (backend, archive date) leave no key at all rather than a null, and
    // the list is in alphabetical order because QJsonObject returns its keys sorted.
    const QJsonObject json = plain.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"draft", "id", "isDM", "isUnread", "messages", "title", "updatedAt"}));
}

// A write that keeps what the last one encoded (a streaming reply's chat) is
// byte for byte what a whole encoding gives, whatever changed since: the reply
// grown, a message replaced before it, messages added past a chunk or taken away.
TEST(ChatTest, AnEncodingKeptFromTheLastWriteGivesTheSameBytes)
{
    Chat chat;
    chat.id = "c";
    chat.updatedAt = QDateTime::currentDateTimeUtc();
    MessageList messages;
    for (int i = 0; i < 150; ++i)
        messages.append(chatUserMessage(QStringLiteral("message %1").arg(i)));
    // Takes the message by value, so the edited copy keeps its ID and date and differs in content
    // alone.
    const auto edited = [](ChatMessage message, const QString &content) {
        message.content = content;
        return message;
    };
    // The changes build on one another, since the same list runs through them: 150 messages, still
    // 150 after the two replacements, then 200, then 100, then none. Reordering them changes what
    // each step tests.
    const struct
    {
        const char *name;
        std::function<void(MessageList &)> change;
    } changes[] = {
        {"nothing", [](MessageList &) {}},
        {"the last one grown", [&](MessageList &m) { m.replace(m.size() - 1, edited(m.constLast(), "grown")); }},
        {"one in the first chunk replaced", [&](MessageList &m) { m.replace(3, edited(m.at(3), "replaced")); }},
        {"one more, past the chunk", [](MessageList &m) {
             for (int i = 0; i < 50; ++i)
                 m.append(chatUserMessage(QStringLiteral("more %1").arg(i)));
         }},
        {"the last ones taken away", [](MessageList &m) { m.remove(100, m.size() - 100); }},
        {"all taken away", [](MessageList &m) { m = MessageList(); }},
    };
    // Lives across the whole loop, so each write meets what the previous one left behind. A cache
    // made inside the loop would start empty and test nothing about reuse.
    ChatFileCache cache;
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        c.change(messages);
        chat.messages = messages;
        // The sink may be called with the file in pieces, so the pieces are joined before
        // comparing.
        QByteArray kept;
        Chat::encodeFile(chat, [&kept](QByteArrayView bytes) { kept.append(bytes); }, cache);
        EXPECT_EQ(kept, Chat::encodeFile(chat));
    }
}

// The same over a long run of random changes, as a chat's holders make them:
// in place, over chunks another copy still shares, set back to an older
// copy's message, moved by an insertion or a removal, the tail taken from an
// older copy, the chat read back from its own file, or a new chat of the id.
TEST(ChatTest, AnEncodingKeptOverManyChangesGivesTheSameBytes)
{
    // The fixed seed gives the same sequence of numbers on each run, so a failing step named in
    // the trace can be reached again.
    std::mt19937 random(146);
    // Yields 0 to n - 1. An n of zero or less is treated as 1 and yields 0, which avoids a
    // remainder by zero but means callers must still check for an empty list before using the
    // result as an index.
    const auto below = [&random](qsizetype n) { return qsizetype(random() % quint32(std::max<qsizetype>(n, 1))); };
    // Shared by new messages and edits, so generated text does not repeat and stale bytes cannot
    // match by chance.
    int made = 0;
    const auto message = [&made] { return chatUserMessage(QStringLiteral("message %1").arg(made++)); };
    const auto edited = [&made](ChatMessage changed) {
        changed.content += QStringLiteral(" +%1").arg(made++);
        return changed;
    };
    Chat chat;
    chat.id = "c";
    chat.updatedAt = QDateTime::currentDateTimeUtc();
    MessageList messages;
    for (int i = 0; i < 200; ++i)
        messages.append(message());
    // Older copies, as the store, the views and the writer's jobs keep them.
    std::deque<MessageList> older;
    ChatFileCache cache;
    // The position in this array is the case number in the switch below, so the two must be kept
    // in the same order.
    const char *const changes[] = {"grow the last",  "edit in place",   "replace",       "set back",
                                   "append",         "insert",          "remove",        "truncate",
                                   "take the tail",  "read back",       "a new chat",    "nothing"};
    for (int step = 0; step < 200; ++step) {
        const int change = int(below(std::size(changes)));
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << changes[change]);
        const qsizetype size = messages.size();
        switch (change) {
        case 0:
            if (size > 0)
                messages.replace(size - 1, edited(messages.constLast()));
            break;
        case 1:
            // Changes the message through a reference instead of handing over a new one with
            // replace, possibly while a copy in older still holds the same message.
            if (size > 0)
                messages[below(size)].content += QStringLiteral(" !");
            break;
        case 2:
            if (size > 0) {
                const qsizetype at = below(size);
                messages.replace(at, edited(messages.at(at)));
            }
            break;
        case 3:
            if (!older.empty() && size > 0) {
                const MessageList &copy = older.at(size_t(below(qsizetype(older.size()))));
                // The index must fit both lists. An empty copy makes the bound 0 and the index 0,
                // which the next check turns away.
                const qsizetype at = below(std::min(size, copy.size()));
                if (at < copy.size())
                    messages.replace(at, copy.at(at));
            }
            break;
        case 4:
            // Adds 1 to 80 messages, so the list may grow by a single message or by a long run.
            for (qsizetype n = 1 + below(80); n > 0; --n)
                messages.append(message());
            break;
        case 5:
            // The bound is size + 1 so that the end is a possible position, and an empty list
            // works too, with position 0.
            messages.insert(below(size + 1), message());
            break;
        case 6:
            if (size > 0) {
                const qsizetype at = below(size);
                // Removes 1 to 70 messages but not past the end: with size 10 and at 8, the bound
                // is 2 and the count is 1 or 2.
                messages.remove(at, 1 + below(std::min<qsizetype>(size - at, 70)));
            }
            break;
        case 7:
            // Drops 0 to 100 messages from the end, or up to the whole list if it is shorter; an
            // empty list stays empty.
            messages.truncate(size - below(std::min<qsizetype>(size, 100) + 1));
            break;
        case 8:
            if (!older.empty())
                messages.takeTail(older.at(size_t(below(qsizetype(older.size())))), below(size + 1));
            break;
        case 9: {
            // Read back, the messages still as the file's text: written as they stand.
            chat = Chat::decodeStoredFile(Chat::encodeFile(chat));
            QByteArray kept;
            // This write must come before list() is called below, because it is meant to run while
            // the messages are still undecoded. The cache at this point still holds what earlier
            // steps encoded for the same chat.
            Chat::encodeFile(chat, [&kept](QByteArrayView bytes) { kept.append(bytes); }, cache);
            EXPECT_EQ(kept, Chat::encodeFile(chat));
            messages = chat.messages.list();
            break;
        }
        case 10:
            // The old copies go too, so later steps cannot bring back messages of the former chat.
            // The ID and the cache stay, so the cache is faced with content it has not seen.
            older.clear();
            messages = MessageList();
            for (qsizetype n = below(300); n > 0; --n)
                messages.append(message());
            break;
        default:
            break;
        }
        // Keeps growth in check, since each step encodes the chat at least twice.
        if (messages.size() > 500)
            messages.truncate(300);
        // About one step in three leaves a copy behind, and at most three are held, so lists are
        // edited both with and without a recent copy in existence.
        if (below(3) == 0) {
            older.push_back(messages);
            if (older.size() > 3)
                older.pop_front();
        }
        chat.messages = messages;
        QByteArray kept;
        Chat::encodeFile(chat, [&kept](QByteArrayView bytes) { kept.append(bytes); }, cache);
        // Stops at the first mismatch, since later steps would go on from a cache already known to
        // give wrong bytes.
        ASSERT_EQ(kept, Chat::encodeFile(chat));
        // Empties this one member between steps; the rest of the cache carries over to the next
        // write.
        cache.replaced.clear();
    }
}

TEST(ChatTest, ProvisionalTitles)
{
    // A title other than the default is kept, whatever the draft says. From a default title, the
    // draft is used: a lone mention leaves nothing to name the chat by, an unfinished mention at
    // the end ("@Bo") is dropped, and blank lines are skipped to reach the first line with text.
    EXPECT_EQ(Chat::provisionalTitle("Mine", "draft", kRoster), "Mine");
    EXPECT_EQ(Chat::provisionalTitle("New chat", "  @Bob  ", kRoster), "New chat");
    EXPECT_EQ(Chat::provisionalTitle("New chat", "fix it @Bo", kRoster), "fix it");
    EXPECT_EQ(Chat::provisionalTitle("New chat", "\n\nsecond line\nthird", kRoster), "second line");
    // Text over the limit is cut to 48 characters and an ellipsis is added, so 60 give 49 in
    // total. "more" sits on the second line and plays no part.
    const QString title = Chat::provisionalTitle("New chat", QString(60, u'x') + "\nmore", kRoster);
    EXPECT_EQ(title, QString(48, u'x') + QStringLiteral("…"));
}

TEST(ChatTest, TitlesFromMessages)
{
    // Messages from the manager are passed over, so alone they leave the default title, and the
    // first user message after them is used.
    ChatMessage manager = chatUserMessage("ignored");
    manager.origin = MessageOrigin::manager();
    EXPECT_EQ(Chat::titleFromMessages({manager}, kRoster), "New chat");
    EXPECT_EQ(Chat::titleFromMessages({manager, chatUserMessage("@Bob plan a trip")}, kRoster), "plan a trip");
    // A message that is nothing but a linked mention gives the mention's visible label, unlike a
    // draft holding a bare "@Bob", which gives the default title.
    EXPECT_EQ(Chat::titleFromMessages({chatUserMessage("[@Bob](nemba://agent/b)")}, kRoster), "@Bob");
    // The first user message decides: when it is blank, the search does not move on to "later
    // text".
    EXPECT_EQ(Chat::titleFromMessages({chatUserMessage("  "), chatUserMessage("later text")}, kRoster), "New chat");
}

TEST(ChatTest, DerivedValues)
{
    Chat chat;
    // White space alone does not count as a draft.
    chat.draft = "  \n";
    EXPECT_FALSE(chat.hasDraft());
    chat.draft = "x";
    EXPECT_FALSE(chat.canArchive()); // a draft only
    chat.messages = {chatUserMessage("m")};
    // Archiving needs at least one message and no archive date yet; the draft set above does not
    // count towards it.
    EXPECT_TRUE(chat.canArchive());
    chat.archivedAt = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(chat.canArchive());
    // There is no recipient until a backend is set, and the direct flag then goes into it.
    EXPECT_FALSE(chat.recipient());
    chat.backendID = BackendID{"b"};
    chat.isDM = true;
    EXPECT_EQ(chat.recipient(), (ChatRecipient{BackendID{"b"}, true}));
}

// Start-up reads a chat's file without decoding its messages; what it gives
// must be what the full read gives, and the file written back from it must be
// the one a full read writes.
TEST(ChatTest, StoredFilesReadAsWholeOnesAndWriteBackTheSame)
{
    struct Case
    {
        const char *name;
        const char *json;
        // Whether the start-up read should leave the messages as text. False covers both a list
        // that holds nothing and text the quick scan does not take as it stands.
        bool staysEncoded;
    };
    const Case cases[] = {
        {"compact", R"({"id":"c","messages":[{"id":"a","createdAt":1},{"id":"b","createdAt":7}],"title":"T"})", true},
        {"spaced", " {\n \"messages\" : [ {\"id\":\"a\",\"createdAt\":1} ,\n{\"id\":\"b\",\"createdAt\":7} ] ,\"id\":\"c\" }\n",
         true},
        {"brackets and quotes in text",
         R"({"id":"c","messages":[{"id":"a","content":"]}\"messages\":[] {[","createdAt":3}],"title":"\"messages\":[1]"})",
         true},
        {"nested lists and objects",
         R"({"id":"c","messages":[{"id":"a","delegationIDs":["t"],"delegationTurnIDs":{"t":"u"},"createdAt":3}]})",
         true},
        {"no messages", R"({"id":"c","updatedAt":500,"draft":"d"})", false},
        {"none stored", R"({"id":"c","updatedAt":500,"messages":[],"draft":"d"})", false},
        {"null messages", R"({"id":"c","updatedAt":500,"messages":null,"draft":"d"})", false},
        {"no attachments", R"({"id":"c","messages":[{"id":"a","createdAt":1,"attachments":[]},{"id":"b","createdAt":7}]})",
         true},
        {"attachments not written as this app writes none",
         R"({"id":"c","messages":[{"id":"a","createdAt":1,"attachments":[ ]},{"id":"b","createdAt":7}]})", false},
        {"attachments in text",
         R"({"id":"c","messages":[{"id":"a","content":"see attachments","createdAt":1}]})", false},
        {"an escape that could spell a key", R"({"id":"c","messages":[{"id":"\u0061","createdAt":1}]})", false},
        {"the older DM form",
         R"({"dmBackendID":{"rawValue":"b"},"id":"c","messages":[{"id":"a","origin":{"backend":{"name":"B"}},"createdAt":2}]})",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes(c.json);
        // A trial read by both paths, so a case that does not decode is reported with its path and
        // the loop moves on to the next one.
        try {
            (void)Chat::decodeFile(bytes);
            (void)Chat::decodeStoredFile(bytes);
        } catch (const DecodingError &error) {
            ADD_FAILURE() << error.pathText().toStdString() << ": " << error.debugDescription().toStdString();
            continue;
        }
        const Chat whole = Chat::decodeFile(bytes);
        const Chat stored = Chat::decodeStoredFile(bytes);
        // Checked first, before a later comparison gets the chance to decode the messages.
        EXPECT_EQ(!stored.messages.isDecoded(), c.staysEncoded);
        EXPECT_EQ(stored.messages.size(), whole.messages.size());
        EXPECT_EQ(stored.updatedAt, whole.updatedAt);
        EXPECT_EQ(stored.messages.attachments(), whole.messages.attachments());
        if (c.staysEncoded) {
            // Written back unread, then decoded: still the same chat.
            EXPECT_EQ(Chat::decodeFile(Chat::encodeFile(stored)), whole);
            // Size, attachments and a full write have been asked for by now, and none of them may
            // have decoded the list.
            EXPECT_FALSE(stored.messages.isDecoded());
        }
        // Placed after the isDecoded checks, so whatever equality reads cannot disturb them. The
        // write below then covers the chat as the comparison left it.
        EXPECT_EQ(stored, whole);
        EXPECT_EQ(Chat::encodeFile(stored), Chat::encodeFile(whole));
    }
}

// What the full read rejects, the start-up read rejects too, as long as the
// damage is in the file's shape or its last message; damage in an earlier
// message shows when the messages are first read.
TEST(ChatTest, DamagedStoredFiles)
{
    // Covers unclosed objects, lists and strings, a surplus brace, text after the end, a missing
    // id, and a list element that is no object, beside a bad date in the last message.
    const char *rejected[] = {
        R"({"id":"c","messages":[{"id":"a","createdAt":1},{"id":"b","createdAt":7}])",
        R"({"id":"c","messages":[{"id":"a","createdAt":1},{"id":"b","createdAt":7})",
        R"({"id":"c","messages":[{"id":"a","createdAt":1}}]})",
        R"({"id":"c","messages":[{"id":"a","content":"open]})",
        R"({"id":"c","messages":[{"id":"a","createdAt":1},{"id":"b","createdAt":"late"}]})",
        R"({"id":"c","messages":{"id":"a"}})",
        R"({"messages":[{"id":"a","createdAt":1}]})",
        R"({"id":"c","messages":[{"id":"a","createdAt":1}]} trailing)",
        R"({"id":"c","messages":[1,{"id":"b","createdAt":7}]})",
    };
    for (const char *json : rejected) {
        SCOPED_TRACE(json);
        bool whole = false;
        try {
            (void)Chat::decodeFile(QByteArray(json));
        } catch (const DecodingError &) {
            whole = true;
        }
        bool stored = false;
        try {
            // The start-up read may reject the file by throwing or by marking the list unreadable.
            // list() has to be called first, because the mark is not set until the messages are
            // decoded.
            const Chat chat = Chat::decodeStoredFile(QByteArray(json));
            (void)chat.messages.list();
            stored = chat.messages.isUnreadable();
        } catch (const DecodingError &) {
            stored = true;
        }
        EXPECT_TRUE(whole);
        EXPECT_TRUE(stored);
    }

    const QByteArray lateDamage(R"({"id":"c","messages":[{"id":"a","createdAt":"soon"},{"id":"b","createdAt":7}]})");
    const Chat chat = Chat::decodeStoredFile(lateDamage);
    // The count of 2 comes from the stored text. Once list() meets the bad date in the first
    // message, the whole list reads as empty, the intact second message included, and isUnreadable
    // turns true.
    EXPECT_EQ(chat.messages.size(), 2);
    EXPECT_FALSE(chat.messages.isUnreadable());
    EXPECT_TRUE(chat.messages.list().isEmpty());
    EXPECT_TRUE(chat.messages.isUnreadable());
    EXPECT_TRUE(chat.messages.isEmpty());
    // The file written back keeps the damaged messages as they were.
    EXPECT_TRUE(Chat::encodeFile(chat).contains(R"("messages":[{"id":"a","createdAt":"soon"},{"id":"b","createdAt":7}])"));
}

// Copies on several threads reading a stored list first at once all get the one decoded list.
TEST(ChatTest, StoredMessagesDecodeOnceForEveryCopy)
{
    QByteArray json(R"({"id":"c","messages":[)");
    for (int i = 0; i < 200; ++i)
        json += QByteArray(R"({"id":"m)") + QByteArray::number(i) + R"(","content":"text","createdAt":)"
            + QByteArray::number(i) + "},";
    // Removes the comma after the last message, which JSON does not allow before the closing
    // bracket.
    json.chop(1);
    json += "]}";
    const Chat chat = Chat::decodeStoredFile(json);
    std::vector<std::future<const MessageList *>> readers;
    // The async policy gives each reader its own thread, where a deferred one would run within
    // get(). Each lambda captures its own Chat copy and returns the address of the list it sees.
    for (int i = 0; i < 4; ++i)
        readers.push_back(std::async(std::launch::async, [copy = chat] { return &copy.messages.list(); }));
    // The main thread reads the list while the others may still be doing so, and it joins the
    // race. Equal addresses prove that a single decoded list is shared, which equal contents would
    // not.
    const MessageList *first = &chat.messages.list();
    for (auto &reader : readers)
        EXPECT_EQ(reader.get(), first);
    EXPECT_EQ(chat.messages.size(), 200);
    EXPECT_EQ(chat.messages.constLast().id, "m199");
}
