/*
 * Tests OmpBackend's static conversions, without starting a process. They cover message history
 * into conversation turns, interface requests into interactions, answers back into omp's response
 * lines, and errors into sentences for the user. Input is built as JSON or plain structs, and the
 * results are compared field by field. The request and answer tests belong together: the ids given
 * to an interaction's choices are the ones answerLine later understands.
 */
#include "OmpBackend.h"
#include "OmpBackendHarness.h"
#include "OmpRpcErrors.h"

#include "BackendError.h"
#include "services/BackendSpawnError.h"
#include "services/HermesTUIFramingError.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Passed in as the creation time, so that an interaction's date can be compared exactly.
const QDateTime now = QDateTime(QDate(2025, 5, 1), QTime(9, 30, 0), Qt::UTC);

// An element that is not an object becomes an empty one and keeps its place, which matters because
// ids are made from positions. Text that does not parse gives an empty list.
QList<QJsonObject> messageList(const QByteArray &json)
{
    QList<QJsonObject> messages;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array())
        messages.append(value.toObject());
    return messages;
}

TEST(OmpHistoryTest, ToolResultsJoinTheirCallsAndIdsCountEveryMessage)
{
    // By position: 0 is the request, 1 a result that arrives before its call, 2 the calls, 3 the
    // matching result and 4 the final text. The position goes into the ids, so the turn is
    // "s1-message-0" and its response "s1-message-4", although tool results are not turns.
    const auto turns = OmpBackend::historyTurns(messageList(R"([
        {"role":"user","content":"Read it"},
        {"role":"toolResult","toolCallId":"c1","content":[{"type":"text","text":"early"}]},
        {"role":"assistant","content":[{"type":"text","text":"Looking"},
            {"type":"toolCall","id":"c1","name":"read","arguments":{"path":"/a","b":1}},
            {"type":"toolCall","id":"c2","input":"ls -la"},
            {"type":"toolCall","id":" ","name":"skipped"}]},
        {"role":"toolResult","toolCallId":"c1","content":[{"type":"text","text":"line"}]},
        {"role":"assistant","content":"Done."}
    ])"), QStringLiteral("s1"));
    ASSERT_EQ(turns.size(), 1);
    const auto &turn = turns.first();
    EXPECT_EQ(turn.id, QStringLiteral("s1-message-0"));
    EXPECT_EQ(turn.request, QStringLiteral("Read it"));
    // The last assistant text wins; "Looking" from message 2 is replaced and not joined to it.
    EXPECT_EQ(turn.text, QStringLiteral("Done."));
    EXPECT_EQ(turn.responseID, QStringLiteral("s1-message-4"));
    // Three calls were made, but the one with a blank id is left out, since no result could be
    // matched to it.
    ASSERT_EQ(turn.tools.size(), 2);
    const BackendToolEvent &read = turn.tools[0];
    EXPECT_EQ(read.name, QStringLiteral("read"));
    // The result at position 1 came before c1 was known and is lost, so the output is "line" and
    // not "early".
    EXPECT_EQ(read.output, QStringLiteral("line"));
    // QJsonObject keeps its keys sorted, so "b" precedes "path" whatever the input order. The line
    // break that Qt puts after indented JSON is not part of the details.
    EXPECT_EQ(read.details, QStringLiteral("{\n    \"b\": 1,\n    \"path\": \"/a\"\n}"));
    EXPECT_EQ(read.status, BackendToolStatus::complete);
    const BackendToolEvent &shell = turn.tools[1];
    // c2 has no name and falls back to "tool". Its input is a plain string, used as it stands for
    // details and preview, and its output stays empty because no result followed.
    EXPECT_EQ(shell.name, QStringLiteral("tool"));
    EXPECT_EQ(shell.details, QStringLiteral("ls -la"));
    EXPECT_EQ(shell.preview, QStringLiteral("ls -la"));
    EXPECT_EQ(shell.output, QString());
}

TEST(OmpHistoryTest, UserMessagesWithoutTextAreDroppedAndBlankStringsKept)
{
    // The first assistant message has no request to belong to and is dropped. The blank string
    // opens the only turn; the image-only message opens none, so the assistant text after it still
    // goes to that turn. The system message and the one without a role change nothing.
    const auto turns = OmpBackend::historyTurns(messageList(R"([
        {"role":"assistant","content":"before any request"},
        {"role":"user","content":"   "},
        {"role":"assistant","content":"first"},
        {"role":"user","content":[{"type":"image"}]},
        {"role":"assistant","content":"joins the first"},
        {"role":"system","content":"passed over"},
        {"content":"no role"}
    ])"), QStringLiteral("s"));
    ASSERT_EQ(turns.size(), 1);
    EXPECT_EQ(turns.first().request, QStringLiteral("   "));
    // "first" was this turn's text until the later assistant message replaced it.
    EXPECT_EQ(turns.first().text, QStringLiteral("joins the first"));
}

TEST(OmpHistoryTest, ContentText)
{
    // A plain string is returned untrimmed. In an array, blank texts and other block types are
    // skipped and the rest is joined by line breaks, so "a", " ", a thinking block and "b " give
    // "a\nb ". A single element that is not an object empties the whole result, and so does a
    // value that is neither string nor array.
    const std::pair<const char *, QString> cases[] = {
        {R"(" spaced ")", QStringLiteral(" spaced ")},
        {R"([{"type":"text","text":"a"},{"type":"text","text":" "},{"type":"thinking","text":"no"},{"type":"text","text":"b "}])",
         QStringLiteral("a\nb ")},
        {R"([{"type":"text","text":"a"},"loose"])", QString()},
        {"7", QString()},
        {"null", QString()},
        {R"({"type":"text","text":"a"})", QString()},
    };
    for (const auto &[json, text] : cases) {
        // Wrapped in an array because QJsonDocument accepts only an object or an array at the top,
        // while the cases include a bare string, number and null.
        const QJsonValue value = QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
        EXPECT_EQ(OmpBackend::contentText(value), text) << json;
    }
}

// The id is "q1" in all requests made here, and the expected interactions, questions and answer
// lines rely on it.
OmpUIRequest uiRequest(const char *method, std::optional<QString> title, std::optional<QString> message,
                       std::optional<QStringList> options = std::nullopt,
                       std::optional<QStringList> details = std::nullopt,
                       std::optional<QString> placeholder = std::nullopt)
{
    return OmpUIRequest{QStringLiteral("q1"), QString::fromUtf8(method), std::move(title), std::move(message),
                        std::move(options), std::move(details), std::move(placeholder), std::nullopt};
}

TEST(OmpInterfaceRequestTest, ConfirmBecomesAnApprovalWithConfirmAndCancel)
{
    const auto interaction =
        OmpBackend::interaction(uiRequest("confirm", QStringLiteral("Delete?"), QStringLiteral("3 files")), now);
    ASSERT_TRUE(interaction);
    EXPECT_EQ(interaction->id, QStringLiteral("q1"));
    EXPECT_EQ(interaction->createdAt, now);
    EXPECT_EQ(interaction->status, BackendInteractionStatus::pending);
    const auto *approval = interaction->kind.asApproval();
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->title(), QStringLiteral("Delete?"));
    EXPECT_EQ(approval->detail(), QStringLiteral("3 files"));
    // The ids "confirm" and "cancel" are what an approval answer must name later; the labels are
    // for display only. Confirming holds for this one request.
    EXPECT_EQ(approval->choices(),
              (QList<BackendApprovalChoice>{{QStringLiteral("confirm"), QStringLiteral("Confirm"), BackendApprovalScope::once},
                                            {QStringLiteral("cancel"), QStringLiteral("Cancel"), BackendApprovalScope::deny}}));
}

TEST(OmpInterfaceRequestTest, QuestionsTakeTheirTextFromTitleMessageOrPlaceholder)
{
    struct Case
    {
        const char *name;
        OmpUIRequest request;
        // No text means that the request must not become an interaction at all; the remaining
        // expectations are then not looked at.
        std::optional<QString> text;
        std::optional<QString> header;
        bool allowsOther;
        qsizetype choices;
    };
    const QStringList three{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The title is the question and the message its header. Without a title the message moves up
    // and the header stays empty, so "Why" appears once. After that come the placeholder and then
    // a fixed sentence per method. A select without options offers nothing to pick and gives no
    // interaction, and neither does an unrelated method such as "notify".
    const Case cases[] = {
        {"select with title and message", uiRequest("select", QStringLiteral("Pick"), QStringLiteral("Why"), three),
         QStringLiteral("Pick"), QStringLiteral("Why"), false, 3},
        {"select with only a message", uiRequest("select", std::nullopt, QStringLiteral("Why"), three),
         QStringLiteral("Why"), std::nullopt, false, 3},
        {"select with neither", uiRequest("select", std::nullopt, std::nullopt, three), QStringLiteral("Choose an option"),
         std::nullopt, false, 3},
        {"select without options", uiRequest("select", QStringLiteral("Pick"), std::nullopt, QStringList()), std::nullopt,
         std::nullopt, false, 0},
        {"input with a placeholder", uiRequest("input", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                               QStringLiteral("Name")),
         QStringLiteral("Name"), std::nullopt, true, 0},
        {"editor with nothing", uiRequest("editor", std::nullopt, std::nullopt), QStringLiteral("The bot needs input"),
         std::nullopt, true, 0},
        {"another method", uiRequest("notify", QStringLiteral("Hi"), std::nullopt), std::nullopt, std::nullopt, false, 0},
    };
    for (const Case &c : cases) {
        const auto interaction = OmpBackend::interaction(c.request, now);
        // Stops the test when one side is empty and the other is not, so the code below may use
        // both values once `interaction` is set.
        ASSERT_EQ(interaction.has_value(), c.text.has_value()) << c.name;
        if (!interaction)
            continue;
        const auto *question = interaction->kind.asQuestion();
        // The pointer is tested first, because asQuestion gives null for an interaction of another
        // kind.
        ASSERT_TRUE(question && question->questions().size() == 1) << c.name;
        const BackendQuestion &asked = question->questions().first();
        EXPECT_EQ(asked.id, QStringLiteral("q1")) << c.name;
        EXPECT_EQ(asked.text, *c.text) << c.name;
        EXPECT_EQ(asked.header, c.header) << c.name;
        EXPECT_EQ(asked.allowsOther, c.allowsOther) << c.name;
        EXPECT_FALSE(asked.allowsMultiple) << c.name;
        EXPECT_EQ(asked.choices.size(), c.choices) << c.name;
    }
}

TEST(OmpInterfaceRequestTest, OptionDetailsDescribeChoicesByPosition)
{
    // Two details for three options: "first" belongs to "a", the blank one for "b" counts as none,
    // and "c" has no entry at all. A shorter list must not shift or drop choices.
    const auto interaction = OmpBackend::interaction(
        uiRequest("select", QStringLiteral("Pick"), std::nullopt,
                  QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                  QStringList{QStringLiteral("first"), QStringLiteral("  ")}),
        now);
    ASSERT_TRUE(interaction);
    const QList<BackendQuestionChoice> choices = interaction->kind.asQuestion()->questions().first().choices;
    // The option's text serves as both id and label, so the chosen id can go back to omp as the
    // value.
    EXPECT_EQ(choices, (QList<BackendQuestionChoice>{{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("first")},
                                                     {QStringLiteral("b"), QStringLiteral("b"), std::nullopt},
                                                     {QStringLiteral("c"), QStringLiteral("c"), std::nullopt}}));
}

TEST(OmpInterfaceRequestTest, AnswerLines)
{
    // Dereferenced without a check, because the tests above already cover that such requests give
    // an interaction.
    const auto select = *OmpBackend::interaction(
        uiRequest("select", QStringLiteral("Pick"), std::nullopt, QStringList{QStringLiteral("a"), QStringLiteral("b")}), now);
    const auto input = *OmpBackend::interaction(uiRequest("input", QStringLiteral("Name"), std::nullopt), now);
    const auto confirm = *OmpBackend::interaction(uiRequest("confirm", QStringLiteral("Sure?"), std::nullopt), now);
    // Answers are keyed by question id, which equals the request's id "q1".
    const auto question = [](QStringList answers) {
        return BackendInteractionResolution::question({{QStringLiteral("q1"), std::move(answers)}});
    };
    struct Case
    {
        const char *name;
        BackendInteraction interaction;
        BackendInteractionResolution answer;
        QByteArray line;
    };
    // Of the answers "b" and "a" just the first is sent, as the line has room for one value. Free
    // text keeps its spaces, but a blank or missing answer becomes "cancelled". Declining a
    // confirmation is different: it is sent as "confirmed": false and not as a cancellation.
    const Case cases[] = {
        {"a choice", select, question({QStringLiteral("b"), QStringLiteral("a")}),
         R"({"type":"extension_ui_response","id":"q1","value":"b"})"},
        {"free text, untrimmed", input, question({QStringLiteral(" Ada ")}),
         R"({"type":"extension_ui_response","id":"q1","value":" Ada "})"},
        {"a blank answer", input, question({QStringLiteral("  ")}),
         R"({"type":"extension_ui_response","id":"q1","cancelled":true})"},
        {"no answer", select, question({}), R"({"type":"extension_ui_response","id":"q1","cancelled":true})"},
        {"confirmed", confirm, BackendInteractionResolution::approval(QStringLiteral("confirm")),
         R"({"type":"extension_ui_response","id":"q1","confirmed":true})"},
        {"cancelled", confirm, BackendInteractionResolution::approval(QStringLiteral("cancel")),
         R"({"type":"extension_ui_response","id":"q1","confirmed":false})"},
    };
    for (const Case &c : cases) {
        // The answer is validated against the interaction first, as in the refusal below, and only
        // then turned into a line.
        const OmpUIResponse line = OmpBackend::answerLine(c.interaction, c.interaction.validatedAnswer(c.answer));
        // The encoded form ends with a line break, which the cases leave out and which is added
        // here.
        EXPECT_EQ(encodeOmpUIResponse(line), c.line + '\n') << c.name;
    }
    // Caught by hand and not with EXPECT_THROW, because the sentence matters as well as the type.
    // "z" is not among the offered "a" and "b".
    try {
        (void)OmpBackend::answerLine(select, select.validatedAnswer(question({QStringLiteral("z")})));
        ADD_FAILURE() << "an option not offered was accepted";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("This request did not offer that choice."));
    }
}

TEST(OmpBackendErrorTest, FailuresBecomeSentencesNamingOmp)
{
    struct Case
    {
        std::exception_ptr error;
        QString sentence;
    };
    // An error that already has a sentence keeps it, even with spaces around it, as " No. " shows;
    // a blank one gets a general sentence. A closed connection reads the same whether the RPC
    // layer or the spawn layer reports it. For an exit, the program's own output follows on a new
    // line, and without any the sentence says that omp ended before serving.
    const Case cases[] = {
        {std::make_exception_ptr(BackendError::unsupported(QStringLiteral("As is."))), QStringLiteral("As is.")},
        {std::make_exception_ptr(OmpRpcError(QStringLiteral(" No. "), std::nullopt)), QStringLiteral(" No. ")},
        {std::make_exception_ptr(OmpRpcError(QStringLiteral(" \n"), std::nullopt)), QStringLiteral("omp refused the request.")},
        {std::make_exception_ptr(OmpRpcConnectionError::timedOut(QStringLiteral("get_state"))),
         QStringLiteral("omp did not answer get_state.")},
        {std::make_exception_ptr(OmpRpcConnectionError::closed()), QStringLiteral("The connection to omp ended.")},
        {std::make_exception_ptr(OmpRpcConnectionError::unattributed(QStringLiteral("x"))),
         QStringLiteral("The connection to omp ended.")},
        {std::make_exception_ptr(OmpRpcFramingError(OmpRpcFramingError::Kind::chunkCorrupt)),
         QStringLiteral("omp sent an unreadable reply.")},
        {std::make_exception_ptr(BackendSpawnError::exited(1, QString())), QStringLiteral("omp exited (code 1) before serving.")},
        {std::make_exception_ptr(BackendSpawnError::exited(2, QStringLiteral("boom"))), QStringLiteral("omp exited (code 2).\nboom")},
        {std::make_exception_ptr(BackendSpawnError::launchFailed(QStringLiteral("no such file"))),
         QStringLiteral("omp could not be started: no such file")},
        {std::make_exception_ptr(BackendSpawnError::closed()), QStringLiteral("The connection to omp ended.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describeError(OmpBackend::backendError(c.error)), c.sentence) << c.sentence.toStdString();
    // A cancellation must pass through as one and not become a sentence, or callers could not tell
    // a stop from a failure.
    EXPECT_TRUE(isCancellation(OmpBackend::backendError(std::make_exception_ptr(CancellationError()))));
}

TEST(OmpBackendErrorTest, NamesAreCollapsedToSingleSpaces)
{
    // Tabs and line breaks count as spaces: runs inside the name shrink to one and those at the
    // ends go.
    EXPECT_EQ(OmpBackend::normalizedName(QStringLiteral("  Trip \t plans\n 2025 ")), QStringLiteral("Trip plans 2025"));
    // A non-breaking space counts as white space too, so this name has nothing left and becomes
    // empty.
    EXPECT_EQ(OmpBackend::normalizedName(QStringLiteral(" \u00a0\n")), QString());
}

} // namespace
