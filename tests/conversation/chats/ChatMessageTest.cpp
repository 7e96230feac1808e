/*
 * Checks how chat messages are read from and written to JSON. Reading fills in missing or null
 * keys, never restores the streaming state, and still accepts the older "taskIDs" key; values of
 * the wrong type raise an error. Dates are coded according to the JsonDateScope in force, so a
 * scope has to be alive around each read or write that involves one.
 */
#include "ChatMessage.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace nemba;

namespace {

// The scope lives until the return value has been decoded, so a "createdAt" number is read as
// seconds since the start of 2001, UTC.
ChatMessage read(const char *json)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    return decodeJson<ChatMessage>(QByteArray(json));
}

// Gives the error's text, or the marker "<read>" when decoding succeeds, so that a test can tell
// the two apart with one comparison. Exceptions of other types pass through and fail the test.
QString failureOf(const char *json)
{
    try {
        (void)read(json);
    } catch (const DecodingError &error) {
        return error.debugDescription();
    }
    return QStringLiteral("<read>");
}

} // namespace

TEST(ChatMessageTest, MinimalMessageTakesEveryDefault)
{
    // One millisecond of slack leaves room for a default creation time that is rounded down.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const ChatMessage message = read(R"({"id":"a","content":"hi","origin":null,"attachments":null})");
    EXPECT_EQ(message.id, "a");
    EXPECT_EQ(message.origin, MessageOrigin::manager());
    EXPECT_EQ(message.content, "hi");
    EXPECT_FALSE(message.isStreaming);
    EXPECT_FALSE(message.isSending);
    EXPECT_FALSE(message.wasInterrupted);
    EXPECT_GE(message.createdAt, before);
    EXPECT_TRUE(message.delegationIDs.isEmpty());
    EXPECT_TRUE(message.delegationTurnIDs.isEmpty());
    EXPECT_FALSE(message.awaitsDelegationResult);
    EXPECT_TRUE(message.attachments.isEmpty());
}

TEST(ChatMessageTest, StoredStreamingFeedsTheDefaultsOnly)
{
    struct Case
    {
        const char *json;
        bool wasInterrupted;
        bool awaits;
        QStringList delegations;
    };
    // A stored "isStreaming" of true means the reply was cut off, so wasInterrupted defaults to
    // true, and awaitsDelegationResult does too if there are delegations. An explicit value beats
    // the default, as in the second row. "taskIDs" counts only when "delegationIDs" is missing or
    // null.
    const Case cases[] = {
        {R"({"isStreaming":true,"delegationIDs":["t1"]})", true, true, {"t1"}},
        {R"({"isStreaming":true,"delegationIDs":["t1"],"wasInterrupted":false})", false, true, {"t1"}},
        {R"({"isStreaming":true})", true, false, {}},
        {R"({"isStreaming":true,"delegationIDs":null,"taskIDs":["x"]})", true, true, {"x"}},
        {R"({"taskIDs":["x"],"delegationIDs":["y"]})", false, false, {"y"}},
        {R"({"isStreaming":false,"delegationIDs":["t1"],"awaitsDelegationResult":true})", false, true, {"t1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const ChatMessage message = read(c.json);
        // Holds for every row, as nothing is still streaming after a reload.
        EXPECT_FALSE(message.isStreaming);
        EXPECT_EQ(message.wasInterrupted, c.wasInterrupted);
        EXPECT_EQ(message.awaitsDelegationResult, c.awaits);
        EXPECT_EQ(message.delegationIDs, c.delegations);
    }
}

TEST(ChatMessageTest, WritesTheTenKeysAndReadsBack)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    // The time is half a second after the start of 2001, UTC, which is why 0.5 is expected below.
    ChatMessage message = ChatMessage::make("m", MessageOrigin::backend("Writer"), "text", true, true, false,
                                            QDateTime::fromMSecsSinceEpoch(978307200500, Qt::UTC), {"t1"},
                                            {{"t1", "turn"}});
    // Not passed in: it follows from a streaming message that has delegations. The equality test
    // shows the same without delegations, where it is false.
    EXPECT_TRUE(message.awaitsDelegationResult);
    const QJsonObject json = message.toJson();
    // QJsonObject returns its keys sorted. The sending state is not among them, so it is lost on
    // reading back.
    EXPECT_EQ(json.keys(), (QStringList{"attachments", "awaitsDelegationResult", "content", "createdAt", "delegationIDs",
                                        "delegationTurnIDs", "id", "isStreaming", "origin", "wasInterrupted"}));
    EXPECT_EQ(json.value("createdAt").toDouble(), 0.5);
    EXPECT_EQ(json.value("origin").toObject(), (QJsonObject{{"backend", QJsonObject{{"name", "Writer"}}}}));

    const ChatMessage back = ChatMessage::fromJson(JsonNode(QJsonValue(json)));
    EXPECT_FALSE(back.isSending);
    EXPECT_FALSE(back.isStreaming);
    EXPECT_FALSE(back.wasInterrupted); // the stored flag wins over the streaming default
    // Apart from these two transient flags the message must survive the round trip unchanged.
    ChatMessage expected = message;
    expected.isSending = false;
    expected.isStreaming = false;
    EXPECT_EQ(back, expected);
}

TEST(ChatMessageTest, LegacyTaskIDsAreWrittenBackAsDelegationIDs)
{
    const QJsonObject json = read(R"({"id":"a","taskIDs":["x"]})").toJson();
    EXPECT_EQ(json.value("delegationIDs").toArray(), QJsonArray{"x"});
    EXPECT_FALSE(json.contains("taskIDs"));
}

TEST(ChatMessageTest, EqualityCoversSendingAndCreationDefaults)
{
    // One shared time, so that the creation date cannot be what makes the messages differ.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const ChatMessage a = ChatMessage::make("a", MessageOrigin::user(), "x", false, false, false, now);
    ChatMessage b = a;
    b.isSending = true;
    EXPECT_NE(a, b);
    EXPECT_FALSE(ChatMessage::make("a", MessageOrigin::user(), "", true, false, false, now).awaitsDelegationResult);
    EXPECT_NE(MessageOrigin::backend("A"), MessageOrigin::backend("B"));
}

TEST(ChatMessageTest, OriginsAndWrongTypes)
{
    const QString invalid = QStringLiteral("Invalid number of keys found, expected one.");
    EXPECT_EQ(failureOf(R"({"origin":{}})"), invalid);
    EXPECT_EQ(failureOf(R"({"origin":{"user":{},"system":{}}})"), invalid);
    // Unknown keys are not counted, so exactly one known origin is left here.
    EXPECT_EQ(read(R"({"origin":{"user":{},"other":1}})").origin, MessageOrigin::user());
    EXPECT_EQ(read(R"({"origin":{"system":{}}})").origin, MessageOrigin::system());
    // From here on only the failure matters, not its wording: a missing name or a wrong type is an
    // error and does not fall back to a default.
    EXPECT_NE(failureOf(R"({"origin":{"backend":{}}})"), "<read>");
    EXPECT_NE(failureOf(R"({"origin":{"user":1}})"), "<read>");
    EXPECT_NE(failureOf(R"({"content":1})"), "<read>");
    EXPECT_NE(failureOf(R"({"isStreaming":"yes"})"), "<read>");
    EXPECT_NE(failureOf(R"({"delegationIDs":"t1"})"), "<read>");
    EXPECT_NE(failureOf(R"({"delegationTurnIDs":{"t":1}})"), "<read>");
}

TEST(ChatMessageTest, MissingIdsAreFreshUpperCaseUUIDs)
{
    const QString first = read(R"({"id":null})").id;
    // 32 hex digits and four hyphens.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_NE(first, read("{}").id);
}
