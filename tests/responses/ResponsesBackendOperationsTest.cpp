/*
 * Checks the operations around a turn: turning stored items into messages and turns, listing and
 * renaming sessions, loading files and handling routines. The history tests feed JSON items
 * through small builders and compare the resulting messages as lines of text, which keeps the
 * tables readable and the failures clear. The fixture tests call the back end and then look at
 * what the scripted transport recorded. For routines, the point is which failures are converted
 * and which pass through as they are.
 */
#include "backend/ResponseHistory.h"
#include "backend/ResponsesBackend.h"

#include "ScriptedResponsesTransport.h"
#include "TestSupport.h"

#include "BackendError.h"
#include "NembaFileMarkdown.h"
#include "foundation/time/ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using ::testing::ElementsAre;

namespace {

// The back end uses the transport and the clock, so both are declared before it and outlive it.
struct OperationsFixture : ::testing::Test
{
    std::shared_ptr<ScriptedResponsesTransport> transport = std::make_shared<ScriptedResponsesTransport>();
    ManualClock clock;
    ResponsesBackend backend{BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Bot"), QString()},
                             QStringLiteral("agent"), transport, clock};
};

QList<ResponseItem> items(const QList<QByteArray> &json)
{
    QList<ResponseItem> list;
    for (const QByteArray &item : json)
        list.append(responseItem(item));
    return list;
}

// "<role> <id> '<text>' tools=<ids> media=<ids> [date]" per message.
QStringList described(const QList<BackendMessage> &messages)
{
    QStringList lines;
    for (const BackendMessage &message : messages) {
        QStringList tools;
        for (const BackendToolEvent &tool : message.tools)
            tools.append(tool.id);
        QStringList media;
        // The name follows in brackets when the file has one, as in "file-2(second)", which lets a
        // table show which of two files with one id was kept.
        for (const BackendFile &file : message.media)
            media.append(file.id + (file.name ? QStringLiteral("(%1)").arg(*file.name) : QString()));
        QString line = QStringLiteral("%1 %2 '%3' tools=%4 media=%5")
                           .arg(rawValue(message.role), message.id, message.text, tools.join(QLatin1Char(',')),
                                media.join(QLatin1Char(',')));
        // The ISO format leaves out fractions of a second.
        if (message.createdAt)
            line += QLatin1Char(' ') + message.createdAt->toString(Qt::ISODate);
        // Added when the message does not record a reply. In the tables this marks the messages
        // that stand for a tool call.
        if (!message.recordsReply)
            line += QStringLiteral(" (no reply)");
        lines.append(line);
    }
    return lines;
}

// Joins the JSON from its pieces without escaping, so the arguments must not contain quotes or
// backslashes. User text goes into an "input_text" part, other roles get "output_text". Whatever
// is passed as extra fields has to begin with a comma, as in ,"created_at":0.
QByteArray message(const char *id, const char *role, const char *text, const QByteArray &extra = {})
{
    return QByteArray(R"({"id":")") + id + R"(","type":"message","status":"completed","role":")" + role
        + R"(","content":[{"type":")" + (QByteArray(role) == "user" ? "input_text" : "output_text")
        + R"(","text":")" + text + R"("}])" + extra + "}";
}

// A completed tool call. Its id is what the "tool_ids" of a message refer to.
QByteArray tool(const char *id)
{
    return QByteArray(R"({"id":")") + id + R"(","type":"nemba:agent_tool_call","status":"completed","name":"run"})";
}

// The item and the file have separate ids. History works with the file id: two items that share it
// are the same file.
QByteArray file(const char *itemID, const char *fileID, const char *name)
{
    return QByteArray(R"({"id":")") + itemID + R"(","type":"nemba:file","status":"completed","file_id":")" + fileID
        + R"(","filename":")" + name + R"("})";
}

TEST(ResponseHistory, TurnsTheItemsIntoMessagesInOnePass)
{
    // In the first case the assistant message lists "A", "B" and 7. "A" was seen earlier and is
    // joined, "B" was never seen, and 7 is not a string. The tool also keeps its own message. In
    // the second case "A" arrives after the message, and because the items are read once from
    // front to back, the message stays without tools.
    const struct
    {
        const char *what;
        // In the file case f0 and f1 come before any assistant message and are dropped. The others
        // go to assistant "a", even past user message u2: f2 adds file-2, f3 replaces it under the
        // same file id, f4 adds file-3.
        QList<QByteArray> items;
        // The expected lines, written as described() prints them. For the dates, 0 is the first
        // second of 1970, a quoted "0" gives no date, and neither does 1e300, which is far outside
        // what a date can hold. 1700000000.5 prints as 22:13:20 without its half second.
        QStringList messages;
    } cases[] = {
        {"a message joins the tools seen before it only",
         {message("u", "user", "hi"), tool("A"), message("a", "assistant", "done", R"(,"tool_ids":["A","B",7])")},
         {"user u 'hi' tools= media=", "assistant A '' tools=A media= (no reply)", "assistant a 'done' tools=A media="}},
        {"a tool after the message is its own message",
         {message("u", "user", "hi"), message("a", "assistant", "done", R"(,"tool_ids":["A"])"), tool("A")},
         {"user u 'hi' tools= media=", "assistant a 'done' tools= media=", "assistant A '' tools=A media= (no reply)"}},
        {"a file before any assistant message is dropped, after one it replaces its namesake",
         {file("f0", "file-0", "early"), message("u", "user", "hi"), file("f1", "file-1", "user's"),
          message("a", "assistant", "done"), file("f2", "file-2", "first"), message("u2", "user", "more"),
          file("f3", "file-2", "second"), file("f4", "file-3", "third")},
         {"user u 'hi' tools= media=", "assistant a 'done' tools= media=file-2(second),file-3(third)",
          "user u2 'more' tools= media="}},
        {"a file item without a string file id is skipped",
         {message("a", "assistant", "x"), R"({"id":"f","type":"nemba:file","status":"completed","file_id":5})"},
         {"assistant a 'x' tools= media="}},
        {"roles are matched exactly; other types are skipped",
         {message("s", "system", "x"), message("U", "User", "x"), R"({"id":"n","type":"message","status":"completed"})",
          R"({"id":"r","type":"reasoning","status":"completed"})", message("u", "user", "kept")},
         {"user u 'kept' tools= media="}},
        {"created_at counts seconds since 1970 and only as a number",
         {message("a", "user", "x", R"(,"created_at":0)"), message("b", "user", "x", R"(,"created_at":"0")"),
          message("c", "user", "x", R"(,"created_at":1e300)"), message("d", "user", "x", R"(,"created_at":1700000000.5)")},
         {"user a 'x' tools= media= 1970-01-01T00:00:00Z", "user b 'x' tools= media=", "user c 'x' tools= media=",
          "user d 'x' tools= media= 2023-11-14T22:13:20Z"}},
        {"content must be a list of text parts; user text stays as written",
         {R"({"id":"p","type":"message","status":"completed","role":"user","content":"plain"})",
          R"j({"id":"q","type":"message","status":"completed","role":"user","content":[{"type":"input_text","text":"a "},{"type":"image"},{"type":"output_text","text":"![x](data:bad)"},{"type":"input_text","text":3}]})j"},
         {"user p '' tools= media=", "user q 'a ![x](data:bad)' tools= media="}},
    };
    // The whole list is compared, so a message too many or in the wrong place fails the case as
    // well. The label tells which case it was.
    for (const auto &c : cases)
        EXPECT_EQ(described(historyMessages(items(c.items))), c.messages) << c.what;
}

TEST(ResponseHistory, AssistantTextHasItsImageLinksRewritten)
{
    const QByteArray link = R"(See ![chart](nemba-file://file-9))";
    const auto messages = historyMessages(items({message("a", "assistant", link.constData())}));
    ASSERT_EQ(messages.size(), 1);
    // The expected value comes from the same rewriter. The test therefore checks that assistant
    // text passes through it and that the files it finds become media, not what a rewritten link
    // looks like.
    const auto expected = NembaFileMarkdown::rewriteImageLinks(QString::fromUtf8(link), {}, {});
    EXPECT_EQ(messages[0].text, expected.text);
    EXPECT_EQ(messages[0].media.size(), expected.files.size());
}

TEST_F(OperationsFixture, HistoryGroupsTheMessagesIntoTurnsAndRefreshIgnoresKnownTurns)
{
    // Each user message opens a turn. The first turn takes the tool, the reply and the file that
    // follow it, and the second has a request but no answer yet, which makes two turns from five
    // items.
    transport->items = items({message("u", "user", "hi"), tool("A"), message("a", "assistant", "done"),
                              file("f", "file-1", "a.png"), message("u2", "user", "again")});
    const auto turns = runSync(backend.history(QStringLiteral("s")));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].request, QStringLiteral("hi"));
    EXPECT_EQ(turns[0].text, QStringLiteral("done"));
    ASSERT_EQ(turns[0].tools.size(), 1);
    ASSERT_EQ(turns[0].media.size(), 1);
    EXPECT_EQ(turns[0].media[0].id, QStringLiteral("file-1"));

    // The same items are read again with the known turns passed along. The size must stay 2 rather
    // than grow to 4.
    const auto refreshed = runSync(backend.refreshHistory(QStringLiteral("s"), turns));
    EXPECT_EQ(refreshed.size(), turns.size());
    EXPECT_EQ(refreshed[1].request, QStringLiteral("again"));
}

TEST_F(OperationsFixture, SessionsGoToTheTransportWithTheirOrigin)
{
    NembaSession session;
    session.id = QStringLiteral("s1");
    session.title = QStringLiteral("One");
    transport->sessions = {session};
    // value(0) gives a default session when the list is empty, so a failed listing shows up as a
    // wrong id and not as an access out of range.
    EXPECT_EQ(runSync(backend.listSessions()).value(0).id, QStringLiteral("s1"));
    (void)runSync(backend.listSessionsOfOrigin(BackendSessionOrigin::routine));
    (void)runSync(backend.listSessionsOfOrigin(BackendSessionOrigin::interactive));
    // The plain listing passes no origin at all, which differs from passing "interactive".
    EXPECT_EQ(transport->listedOrigins,
              (QList<std::optional<QString>>{std::nullopt, QStringLiteral("routine"), QStringLiteral("interactive")}));

    runSync(backend.renameSession(QStringLiteral("s1"), QStringLiteral("New")));
    EXPECT_EQ(transport->renamedSessions, (QList<std::pair<QString, QString>>{{"s1", "New"}}));
}

TEST_F(OperationsFixture, FilesAskForTheirRepresentation)
{
    EXPECT_EQ(runSync(backend.loadFile(BackendFileHandle{QStringLiteral("f1")}, QStringLiteral("s"))),
              QByteArray("bytes of f1"));
    (void)runSync(backend.loadFileVariant(BackendFileHandle{QStringLiteral("f2")}, QStringLiteral("s"),
                                          FileRepresentation::preview));
    // loadFile() names no representation and has to ask for the original. The variant passes on
    // the one it was given.
    EXPECT_EQ(transport->downloads,
              (QList<std::pair<QString, FileRepresentation>>{{"f1", FileRepresentation::original},
                                                             {"f2", FileRepresentation::preview}}));
}

TEST_F(OperationsFixture, RoutinesTurnOnlyAnUnsupportedRefusalIntoAnUnsupportedBackEnd)
{
    transport->routineFailure = std::make_exception_ptr(
        ResponsesTransportError(QStringLiteral("nemba:unsupported"), QStringLiteral("This endpoint does not list routines.")));
    // Caught by hand instead of with EXPECT_THROW, because both the kind and the message have to
    // be read from the error.
    try {
        (void)runSync(backend.routines());
        // Reached if the call returns normally, which would otherwise let the test pass without a
        // check.
        ADD_FAILURE() << "listed";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::unsupported);
        EXPECT_EQ(error.payload(), QStringLiteral("This endpoint does not list routines."));
    }
    // The transport's own refusal of management goes the same way.
    try {
        (void)runSync(backend.createRoutine(BackendRoutineDraft{}));
        ADD_FAILURE() << "created";
    } catch (const BackendError &error) {
        // The listing failure is still scripted with a different text, so this message shows that
        // the refusal came from elsewhere.
        EXPECT_EQ(error.payload(), QStringLiteral("This endpoint does not manage routines."));
    }
    // Failures that must come through unchanged. The first code merely begins with
    // "nemba:unsupported", so a comparison by prefix would wrongly convert it.
    const struct
    {
        const char *what;
        std::exception_ptr failure;
    } passing[] = {
        {"another code", std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:unsupported_x"), "m"))},
        {"a back-end error", std::make_exception_ptr(BackendError::unreachable(QStringLiteral("gone")))},
    };
    for (const auto &c : passing) {
        transport->routineFailure = c.failure;
        // Kept as a pointer so that the failure can be described first and rethrown afterwards to
        // look at its type.
        std::exception_ptr seen;
        try {
            (void)runSync(backend.routines());
        } catch (...) {
            seen = std::current_exception();
        }
        // Comparing the descriptions covers both error types with one check.
        EXPECT_EQ(describeError(seen), describeError(c.failure)) << c.what;
        try {
            // A back-end error alone has a kind to check. The transport error of the first case
            // lands in the empty handler below, which is fine because its description was already
            // compared.
            std::rethrow_exception(seen);
        } catch (const BackendError &error) {
            EXPECT_NE(error.kind(), BackendError::Kind::unsupported) << c.what;
        } catch (...) {
        }
    }
}

} // namespace
