/*
 * Checks the wording, symbols and button order that the cards show, by calling the text functions
 * directly. Most tests are tables: each row pairs an input with the exact expected text, and one
 * loop compares them all, so a new case is a new row. The first helpers build interactions in a
 * settled state, from which the summary has to tell how they ended. The rest covers approval
 * buttons, the phrase for a turn, and the names, previews and Markdown of tool calls.
 */
#include "ActivityCardText.h"
#include "ApprovalCardModel.h"
#include "InteractionSummary.h"
#include "ToolCardText.h"

#include "InteractionCardsTestSupport.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace cardsTest;
using Status = BackendInteractionStatus;

// Takes the interaction by value, so one base can serve many rows. It does not check that status
// and resolution belong together; the tables use that to pair an approval with a question's
// answers.
BackendInteraction settled(BackendInteraction interaction, Status status,
                           std::optional<BackendInteractionResolution> resolution, bool elsewhere = false)
{
    interaction.status = status;
    interaction.resolution = std::move(resolution);
    interaction.answeredElsewhere = elsewhere;
    return interaction;
}

BackendInteraction colorAndSize()
{
    // Both questions have headers, so a summary of the two can say which answer belongs to which.
    return questionRequest(QStringLiteral("q2"),
                           {question(QStringLiteral("color"), {choice(QStringLiteral("r"), QStringLiteral("Red"))}, false,
                                     false, QStringLiteral("Color")),
                            question(QStringLiteral("size"), {}, false, true, QStringLiteral("Size"))});
}

TEST(InteractionSummaryTest, ReadsWhatWasAskedAndHowItEnded)
{
    const BackendInteraction approval = approvalRequest(QStringLiteral("a7"), allScopes());
    // Without choices the user has no way to answer, so the open card says so and does not claim
    // to wait for permission.
    const BackendInteraction noChoices = approvalRequest(QStringLiteral("a8"), {});
    const BackendInteraction single = questionRequest(
        QStringLiteral("q1"), {question(QStringLiteral("pick"), {choice(QStringLiteral("a"), QStringLiteral("A"))}, true,
                                        true, QStringLiteral("Header"))});
    const BackendInteraction pair = colorAndSize();
    const BackendInteraction other = unsupportedRequest(QStringLiteral("u1"));
    // Takes the id of a choice, which the summary looks up among the offered ones. `zz` is not
    // among them and falls back to a general text.
    const auto approve = [](const QString &id) { return BackendInteractionResolution::approval(id); };
    const auto answer = [](BackendQuestionAnswers answers) { return BackendInteractionResolution::question(answers); };

    // The status comes before the resolution: a declined approval reads "Denied" even with the
    // allowing choice `o` attached. An answer from another device is added after a known outcome
    // but replaces the general "Permission answered". With two questions, a blank answer reads
    // "Skipped", while a question missing from the map is left out altogether. In "A,  two" one
    // space comes from the separator and one from the value.
    const struct
    {
        BackendInteraction interaction;
        QString summary;
    } cases[] = {
        {single, QStringLiteral("Waiting for your answer")},
        {approval, QStringLiteral("Waiting for your permission")},
        {noChoices, QStringLiteral("This bot asked for permission but offered no way to answer it here.")},
        {other, QStringLiteral("This bot asked for something this version of Nemba can't show.")},
        {settled(approval, Status::resolved, approve(QStringLiteral("o"))), QStringLiteral("Allowed once")},
        {settled(approval, Status::resolved, approve(QStringLiteral("s"))), QStringLiteral("Allowed for this chat")},
        {settled(approval, Status::resolved, approve(QStringLiteral("a"))), QStringLiteral("Always allowed")},
        {settled(approval, Status::resolved, approve(QStringLiteral("d"))), QStringLiteral("Denied")},
        {settled(approval, Status::resolved, approve(QStringLiteral("o")), true),
         QStringLiteral("Allowed once Answered on another device.")},
        {settled(approval, Status::resolved, approve(QStringLiteral("zz"))), QStringLiteral("Permission answered")},
        {settled(approval, Status::resolved, approve(QStringLiteral("zz")), true),
         QStringLiteral("Answered on another device.")},
        {settled(approval, Status::resolved, answer({})), QStringLiteral("Permission answered")},
        {settled(approval, Status::declined, approve(QStringLiteral("o"))), QStringLiteral("Denied")},
        {settled(single, Status::declined, std::nullopt), QStringLiteral("Question skipped")},
        {settled(other, Status::declined, std::nullopt), QStringLiteral("Request declined")},
        {settled(single, Status::resolved, std::nullopt), QStringLiteral("Question closed")},
        {settled(approval, Status::resolved, std::nullopt), QStringLiteral("Permission closed")},
        {settled(other, Status::resolved, std::nullopt), QStringLiteral("Request closed")},
        {settled(other, Status::resolved, approve(QStringLiteral("o"))), QStringLiteral("Request answered")},
        {settled(single, Status::cancelled, std::nullopt), QStringLiteral("Question cancelled")},
        {settled(approval, Status::expired, std::nullopt), QStringLiteral("Permission expired")},
        {settled(single, Status::resolved, answer({{QStringLiteral("pick"), {QStringLiteral(" "), QString()}}})),
         QStringLiteral("Question answered")},
        // One question: no header even when it has one; blank values dropped, the rest untrimmed.
        {settled(single, Status::resolved,
                 answer({{QStringLiteral("pick"), {QStringLiteral("A"), QStringLiteral("\n"), QStringLiteral(" two")}}})),
         QStringLiteral("Answered: A,  two")},
        {settled(pair, Status::resolved,
                 answer({{QStringLiteral("color"), {QStringLiteral("Red")}}, {QStringLiteral("size"), {QStringLiteral("  ")}}})),
         QStringLiteral("Answered: Color: Red \u00B7 Size: Skipped")},
        {settled(pair, Status::resolved, answer({{QStringLiteral("size"), {QStringLiteral("XL")}}})),
         QStringLiteral("Answered: Size: XL")},
        {settled(pair, Status::resolved, approve(QStringLiteral("o"))), QStringLiteral("Question answered")},
    };
    // The expected text is printed on failure, because the rows share one line and could not be
    // told apart otherwise.
    for (const auto &c : cases)
        EXPECT_EQ(interactionSummary::summary(c.interaction), c.summary) << c.summary.toStdString();
}

TEST(InteractionSummaryTest, IdentifiersAndSymbolsFollowTheKind)
{
    // Each kind has its own prefix, and the id follows without any escaping, so "x/y z" keeps its
    // slash and space. Questions and unsupported requests share a symbol.
    const struct
    {
        BackendInteraction interaction;
        QString identifier;
        QString symbol;
    } cases[] = {
        {questionRequest(QStringLiteral("q1"), {}), QStringLiteral("agent-question-q1"),
         QStringLiteral("questionmark.circle")},
        {approvalRequest(QStringLiteral("a7"), {}), QStringLiteral("agent-approval-a7"), QStringLiteral("lock.shield")},
        {unsupportedRequest(QStringLiteral("x/y z")), QStringLiteral("agent-request-x/y z"),
         QStringLiteral("questionmark.circle")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(interactionSummary::cardIdentifier(c.interaction), c.identifier);
        EXPECT_EQ(interactionSummary::symbolName(c.interaction), c.symbol);
    }
}

TEST(ApprovalButtonsTest, OffersChatScopeOnlyWithoutAnotherAllowAndOrdersTheRest)
{
    using S = BackendApprovalScope;
    // Keeps the order of the list, because the order in which choices are offered decides between
    // equal scopes.
    const auto make = [](std::initializer_list<std::pair<const char *, S>> offered) {
        QList<BackendApprovalChoice> choices;
        for (const auto &[id, scope] : offered)
            choices.append(approvalChoice(QString::fromLatin1(id), scope));
        return choices;
    };
    // Joins the ids so that a single comparison covers which buttons there are and in what order.
    const auto ids = [](const QList<BackendApprovalChoice> &choices) {
        QStringList result;
        for (const BackendApprovalChoice &choice : choices)
            result.append(choice.id);
        return result.join(QLatin1Char(','));
    };
    // The chat scope appears only if neither once nor always is offered: `s` with `d` gives `s`,
    // but `s` with `o` gives just `o`. Always goes before once, and equal scopes keep the order
    // offered, so o1, a, o2 becomes a, o1, o2. An empty offer gives two empty lists.
    const struct
    {
        QList<BackendApprovalChoice> offered;
        QString deny;
        QString allow;
    } cases[] = {
        {make({{"o", S::once}, {"s", S::session}, {"a", S::always}, {"d", S::deny}}), "d", "a,o"},
        {make({{"s", S::session}, {"d", S::deny}}), "d", "s"},
        {make({{"s", S::session}, {"o", S::once}}), "", "o"},
        {make({{"a", S::always}}), "", "a"},
        {make({{"d", S::deny}}), "d", ""},
        {{}, "", ""},
        {make({{"d1", S::deny}, {"o", S::once}, {"d2", S::deny}}), "d1,d2", "o"},
        {make({{"o1", S::once}, {"a", S::always}, {"o2", S::once}}), "", "a,o1,o2"},
    };
    for (const auto &c : cases) {
        const ApprovalButtons buttons = ApprovalButtons::of(c.offered);
        EXPECT_EQ(ids(buttons.deny), c.deny);
        EXPECT_EQ(ids(buttons.allow), c.allow);
    }
}

TEST(ApprovalButtonsTest, BlankLabelsGiveTheScopesText)
{
    using S = BackendApprovalScope;
    // A label of spaces or line breaks alone counts as missing, and the text then comes from the
    // scope.
    EXPECT_EQ(approvalChoiceLabel(approvalChoice("x", S::once, QStringLiteral("  "))), "Allow once");
    EXPECT_EQ(approvalChoiceLabel(approvalChoice("x", S::session)), "Allow for this chat");
    EXPECT_EQ(approvalChoiceLabel(approvalChoice("x", S::always, QStringLiteral("\n"))), "Always allow");
    EXPECT_EQ(approvalChoiceLabel(approvalChoice("x", S::deny)), "Deny");
    // A label with content is used as given, leading space included; it is tested for blankness
    // but not trimmed.
    EXPECT_EQ(approvalChoiceLabel(approvalChoice("x", S::deny, QStringLiteral(" No thanks"))), " No thanks");
}

TEST(ActivityCardTextTest, PhrasesTheTurnByStatusAndTime)
{
    using E = ExchangeStatus;
    // Only a running turn can wait for a computer: the failed row names "Studio" too and still
    // reads "failed after 1m 5s". A queued turn ignores its seconds, and a missing status reads
    // like a completed one. Zero seconds is a real duration and gives "after 0s", whereas missing
    // seconds drop the time from the phrase.
    const struct
    {
        std::optional<E> status;
        std::optional<qint64> seconds;
        QString phrase;
        // Defaults to none, so most rows can leave it out.
        std::optional<QString> waitingFor = std::nullopt;
    } cases[] = {
        {E::running, 59, "Scout working for 59s"},
        // Its computer cannot be reached: it is not working on it, it waits.
        {E::running, 61, "Scout waiting for Studio", QStringLiteral("Studio")},
        {E::failed, 65, "Scout failed after 1m 5s", QStringLiteral("Studio")},
        {E::queued, 60, "Scout is still on the last one \u2014 I'll pass that straight on when it's free."},
        {E::running, std::nullopt, "Scout working"},
        {E::completed, 3725, "Scout worked for 62m 5s"},
        {std::nullopt, 45, "Scout worked for 45s"},
        {E::completed, std::nullopt, "Scout finished"},
        {std::nullopt, std::nullopt, "Scout finished"},
        {E::failed, 65, "Scout failed after 1m 5s"},
        {E::failed, std::nullopt, "Scout failed"},
        {E::cancelled, 0, "Scout stopped after 0s"},
        {E::cancelled, std::nullopt, "Scout stopped"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(activityCardText::turnActivitySummary(QStringLiteral("Scout"), c.status, c.seconds, c.waitingFor), c.phrase);
}

TEST(ActivityCardTextTest, CountsToolsWithoutReasoningSegments)
{
    const DelegationTurnItems items{
        DelegationTurnItem::tool(tool("1", "read_file")),
        DelegationTurnItem::tool(tool("2", "_thinking")),
        DelegationTurnItem::reasoning({QStringLiteral("r"), QStringLiteral("hmm")}),
        DelegationTurnItem::tool(tool("3", "_Thinking")),
    };
    // `read_file` and `_Thinking` count. The reasoning item does not, nor does a tool named
    // exactly `_thinking`; that comparison respects case.
    EXPECT_EQ(activityCardText::toolCount(items), 2);
    EXPECT_EQ(activityCardText::toolCount({DelegationTurnItem::tool(tool("2", "_thinking"))}), 0);
    EXPECT_FALSE(activityCardText::hasActivity({}, std::nullopt));
    // What matters is that a failure is present and not what it says: an empty text still counts
    // as activity.
    EXPECT_TRUE(activityCardText::hasActivity({}, QString()));
}

TEST(ToolCardTextTest, SymbolsFollowTheFirstRuleThatFits)
{
    // The order of the rules decides when a name fits several: `find_and_write` gets the pencil,
    // and `read_file` gets the document before the folder is considered. Case matters for
    // `_thinking` alone. `task` has to be the whole name, so `subtask` falls through to the
    // wrench, while most other words match anywhere, which is why `profile` ends up with the
    // folder.
    const struct
    {
        const char *name;
        const char *symbol;
    } cases[] = {
        {"_thinking", "brain.head.profile"},
        {"_Thinking", "wrench.and.screwdriver"},
        {"_THINKING_read", "doc.text"},
        {"Task", "person.2"},
        {"DELEGATE_TASK", "person.2"},
        {"subtask", "wrench.and.screwdriver"},
        {"read_file", "doc.text"},
        {"OpenURL", "doc.text"},
        {"apply_patch", "pencil"},
        {"web_search", "magnifyingglass"},
        {"find_and_write", "pencil"},
        {"run_bash", "terminal"},
        {"browser", "globe"},
        {"fetch", "globe"},
        {"make_photo", "photo"},
        {"list_folder", "folder"},
        {"profile", "folder"},
        {"calculator", "wrench.and.screwdriver"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolCardText::symbolName(tool("t", QString::fromLatin1(c.name))), QString::fromLatin1(c.symbol))
            << c.name;
}

TEST(ToolCardTextTest, NamesHelpersAndSumsThemUp)
{
    using S = BackendSubagent::Status;
    // The index also serves as the id, which keeps the helpers of one tool distinct.
    const auto helper = [](const QString &title, const QString &agent, S status, qint64 index) {
        return BackendSubagent(QString::number(index), title, agent, QString(), status, index);
    };
    // A tool without helpers gives an empty text and not "0 helpers".
    EXPECT_EQ(toolCardText::subagentSummary(tool("t", "task")), QString());
    EXPECT_EQ(toolCardText::subagentSummary(tool("t", "task", {}, {}, BackendToolStatus::working,
                                                 {helper("a", {}, S::completed, 0)})),
              "1 helper");
    // Only running and failed helpers get a count of their own. The cancelled one is part of the 4
    // but is not named, just as the completed one above is not.
    EXPECT_EQ(toolCardText::subagentSummary(tool("t", "task", {}, {}, BackendToolStatus::working,
                                                 {helper("a", {}, S::running, 0), helper("b", {}, S::failed, 1),
                                                  helper("c", {}, S::running, 2), helper("d", {}, S::cancelled, 3)})),
              "4 helpers \u00B7 2 running \u00B7 1 failed");
    // The title comes first, then the agent, then a number, and blank ones are passed over. The
    // index counts from 0, so index 0 gives "Helper 1".
    EXPECT_EQ(toolCardText::subagentDisplayName(helper("  ", "  ", S::running, 0)), "Helper 1");
    EXPECT_EQ(toolCardText::subagentDisplayName(helper(" ", "researcher", S::running, 4)), "researcher");
    EXPECT_EQ(toolCardText::subagentDisplayName(helper("Survey", "researcher", S::running, 4)), "Survey");
}

TEST(ToolCardTextTest, KeepsBlockMarkersLiteralAndLineBreaks)
{
    // Only inline markup is resolved. Headings, lists, quotes, fences and indentation are kept as
    // typed, because the text streams in and a block may still be open, as in the fence without an
    // end. Bold, code and links lose their marks, a link keeping just its label, and runs of
    // spaces and empty lines stay.
    const struct
    {
        QString text;
        QString plain;
    } cases[] = {
        {"# Heading", "# Heading"},
        {"- item\n- *second*", "- item\n- second"},
        {"> quoted **bold**", "> quoted bold"},
        {"```swift\nlet x = 1", "```swift\nlet x = 1"},
        {"Title\n===", "Title\n==="},
        {"    indented", "    indented"},
        {"1. one\n\n2. two", "1. one\n\n2. two"},
        {"a `b` [c](https://x.example)", "a b c"},
        {"  two  spaces", "  two  spaces"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolCardText::inlinePlainText(c.text), c.plain) << c.text.toStdString();
}

TEST(ToolCardTextTest, StylesInlineRunsWithTheGivenAttributes)
{
    TextAttributes plain;
    plain.foregroundColor = Color::fixed(Qt::gray);
    // The given attributes are the base for the whole text; bold and links add to them only over
    // their own runs.
    const AttributedText text = toolCardText::inlineMarkdown(QStringLiteral("see **this** and [a link](https://x.example)"), plain);
    EXPECT_EQ(text.string(), "see this and a link");
    EXPECT_EQ(text.attributesAt(0).foregroundColor, plain.foregroundColor);
    // Positions count in the text without markup: "see " takes 0 to 3, so "this" starts at 4 and
    // "a link" at 13.
    EXPECT_NE(text.attributesAt(4).font, text.attributesAt(0).font);
    EXPECT_EQ(text.attributesAt(13).link, QUrl(QStringLiteral("https://x.example")));
}

TEST(ToolCardTextTest, PreviewLinesDropAddressesAndCollapseSpace)
{
    // A preview has to fit one line. Addresses are removed only when their scheme is in lower
    // case, and the space left around them shrinks to one. The doubled backslashes are real
    // backslash characters, so the escaped line breaks in the text turn into spaces as well. Tabs
    // and wide Unicode spaces collapse too, while a leading # is kept.
    const struct
    {
        QString preview;
        QString line;
    } cases[] = {
        {"https://example.com/a?b=c", ""},
        {"open http://x.example/path now", "open now"},
        {"HTTPS://X.EXAMPLE stays", "HTTPS://X.EXAMPLE stays"},
        {"first\\nsecond\\r\\nthird", "first second third"},
        {"**bold**\t\u2003 `code`", "bold code"},
        {"# not a heading", "# not a heading"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolCardText::toolPreviewLine(c.preview), c.line) << c.preview.toStdString();
}

TEST(ToolCardTextTest, UnescapesToolTextOnlyAndSpacesTemperatures)
{
    // An escaped \r\n pair becomes a single line break, and \t is left alone.
    EXPECT_EQ(toolCardText::unescapedToolText(QStringLiteral("a\\r\\nb\\nc\\t")), "a\nb\nc\\t");
    // The Markdown path must not unescape: text that speaks about \n would otherwise be broken
    // into lines.
    EXPECT_EQ(toolCardText::inlinePlainText(QStringLiteral("a\\nb")), "a\\nb");

    // A space goes in front of a temperature stuck to what comes before it, be it a letter, Greek
    // ones included, or a Markdown mark: "about20°" becomes "about 20°". `_1000°` stays as it is,
    // and a number that already has its space does not get a second one.
    const struct
    {
        QString text;
        QString spaced;
    } cases[] = {
        {"**20°C** today", "** 20°C** today"},
        {"about20°", "about 20°"},
        {"Ζέστη30° και", "Ζέστη 30° και"},
        {"_1000°", "_1000°"},
        {"room 20°", "room 20°"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toolCardText::spacedReasoningText(c.text), c.spaced) << c.text.toStdString();
}

TEST(ToolCardTextTest, ShowsThePreviewApartOnlyWhenItSaysMore)
{
    // A blank preview says nothing, so there is no block even though details exist.
    EXPECT_FALSE(toolCardText::showsPreviewBlock(tool("t", "x", " ", "details")));
    EXPECT_FALSE(toolCardText::showsPreviewBlock(tool("t", "x", "same", "same")));
    // The comparison with the details is exact, so one extra space is enough to make them differ.
    EXPECT_TRUE(toolCardText::showsPreviewBlock(tool("t", "x", "same", "same ")));
    // Blank details do not hide a preview that has content.
    EXPECT_TRUE(toolCardText::showsPreviewBlock(tool("t", "x", "preview", "\n")));
}

} // namespace
} // namespace nemba
