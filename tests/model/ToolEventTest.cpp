/*
 * Pins down the values a backend reports: tool events, subagents, token usage, model calls and the
 * updates that carry them. Constructors shorten long texts once, while a later assignment to a
 * field is stored as it is. For a list of events, upsert decides whether a new event is appended
 * or joins an earlier one with the same id, and merge decides which of the old fields survive.
 * BackendUpdate holds one payload at a time, read through its kind and the matching accessor. Two
 * small helpers build events and subagents so that a case can leave out what it does not test.
 */
#include "BackendModelCall.h"
#include "BackendSubagent.h"
#include "BackendToolEvent.h"
#include "BackendTokenUsage.h"
#include "BackendUpdate.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using ToolEventStatus = BackendToolStatus;
using ToolEventSubStatus = BackendSubagent::Status;

// The order differs from the constructor's: status comes before preview here, and details cannot
// be given and stay empty.
BackendToolEvent event(const QString &id, const QString &name, ToolEventStatus status, const QString &preview = {},
                       const QString &output = {}, QList<BackendSubagent> subagents = {})
{
    return BackendToolEvent(id, name, preview, QString(), output, status, std::move(subagents));
}

// The title follows from the id, "Task 1" for "1", and the index is 0 throughout, so two of these
// with the same status differ only in id and title.
BackendSubagent toolEventSubagent(const QString &id, ToolEventSubStatus status = ToolEventSubStatus::running)
{
    return BackendSubagent(id, QStringLiteral("Task ") + id, QString(), QString(), status, 0);
}

} // namespace

TEST(BackendToolEvent, InitialiserBoundsOnlyItsTexts)
{
    const QString longText = QString(9000, u'x');
    const BackendToolEvent built(longText, longText, longText, longText, longText, ToolEventStatus::working);
    // Id and name stay whole at 9000 characters. Events are matched by id, so a cut could make two
    // long ids the same.
    EXPECT_EQ(built.id, longText);
    EXPECT_EQ(built.name, longText);
    // The limit applies to the text kept, not to the result: 8000 characters plus a marker of 14
    // make 8014.
    const QString cut = QString(8000, u'x') + QStringLiteral("\n\u2026(truncated)\u2026");
    EXPECT_EQ(built.preview, cut);
    EXPECT_EQ(built.details, cut);
    EXPECT_EQ(built.output, cut);

    BackendToolEvent changed = built;
    changed.output = longText;
    EXPECT_EQ(changed.output, longText) << "assignment is not truncated";
    EXPECT_NE(changed, built);
}

TEST(BackendToolEvent, Upsert)
{
    {
        QList<BackendToolEvent> events{event("7", "terminal", ToolEventStatus::working, "ls")};
        BackendToolEvent::upsert(event("7", "terminal", ToolEventStatus::complete, QString(), "done"), events);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0].status, ToolEventStatus::complete);
        EXPECT_EQ(events[0].output, "done");
        // The incoming preview was empty, so the old one stays while status and output are taken
        // over.
        EXPECT_EQ(events[0].preview, "ls");
    }
    {
        // A reasoning segment still thinking is always appended; a finished one merges.
        QList<BackendToolEvent> events{event("r", "_thinking", ToolEventStatus::thinking, "hmm")};
        // Same id and name, but the incoming segment is still thinking, so it becomes a second row
        // instead of changing the first.
        BackendToolEvent::upsert(event("r", "_thinking", ToolEventStatus::thinking, "more"), events);
        EXPECT_EQ(events.size(), 2);
        // Now finished, the segment joins the last row with its id. The first row keeps its
        // thinking status.
        BackendToolEvent::upsert(event("r", "_thinking", ToolEventStatus::complete, "done"), events);
        ASSERT_EQ(events.size(), 2);
        EXPECT_EQ(events[0].status, ToolEventStatus::thinking);
        EXPECT_EQ(events[1].status, ToolEventStatus::complete);
        // The row already had a preview, so the incoming "done" is dropped.
        EXPECT_EQ(events[1].preview, "more");
        // Another name with the thinking status is merged as usual.
        BackendToolEvent::upsert(event("r", "Thinking", ToolEventStatus::thinking), events);
        EXPECT_EQ(events.size(), 2);
        // The name is replaced by any incoming one that is not blank, so a merge can rename a row.
        EXPECT_EQ(events[1].name, "Thinking");
    }
    {
        // Only the last event with the id changes; an unknown id is appended.
        QList<BackendToolEvent> events{event("a", "x", ToolEventStatus::working), event("a", "x", ToolEventStatus::working)};
        // Both rows fit the id; the search has to favour the end of the list, so index 1 changes
        // and index 0 stays working.
        BackendToolEvent::upsert(event("a", "x", ToolEventStatus::failed), events);
        EXPECT_EQ(events[0].status, ToolEventStatus::working);
        EXPECT_EQ(events[1].status, ToolEventStatus::failed);
        BackendToolEvent::upsert(event("A", "x", ToolEventStatus::failed), events);
        EXPECT_EQ(events.size(), 3) << "ids compare exactly";
    }
}

TEST(BackendToolEvent, MergeRules)
{
    const QList<BackendSubagent> two{toolEventSubagent("1"), toolEventSubagent("2")};
    BackendToolEvent existing("id", "task", "first", "args", "partial", ToolEventStatus::working, two);

    // Each text is blank in its own way: space and line break, tab, empty, single space. All of
    // them must count as nothing to report.
    BackendToolEvent blank("id", " \n", "\t", "", " ", ToolEventStatus::failed, {});
    // The first argument is the incoming event; the second is changed in place.
    BackendToolEvent::merge(blank, existing);
    EXPECT_EQ(existing, BackendToolEvent("id", "task", "first", "args", "partial", ToolEventStatus::failed, two))
        << "blank texts and an empty list change nothing but the status";

    BackendToolEvent full("id", "Task", "second", " new args", "out ", ToolEventStatus::complete, {toolEventSubagent("3")});
    BackendToolEvent::merge(full, existing);
    // The subagents are replaced as a list, not joined: 1 and 2 give way to 3. Preview is the one
    // text where the older value wins.
    EXPECT_EQ(existing, BackendToolEvent("id", "Task", "first", " new args", "out ", ToolEventStatus::complete, {toolEventSubagent("3")}))
        << "the first non-blank preview stays; other texts are taken untrimmed";

    BackendToolEvent noPreview("id", "t", "", "", "", ToolEventStatus::working, {});
    // With no preview yet, the late one fills the gap. The blank incoming name leaves "t" in
    // place.
    BackendToolEvent::merge(BackendToolEvent("id", "", "late", "", "", ToolEventStatus::working, {}), noPreview);
    EXPECT_EQ(noPreview.preview, "late");
}

TEST(BackendToolEvent, Predicates)
{
    struct Case
    {
        const char *name;
        bool listed;
        bool delegation;
    };
    // Names are compared whole and without regard to case: "Attach_File" is hidden but
    // "attach_files" is listed, and "DELEGATE_TASK" is a delegation while "delegate-task" with a
    // hyphen is not. A delegation is still listed.
    const Case cases[] = {
        {"Attach_File", false, false}, {"attach_files", true, false}, {"PUBLISH_ARTIFACT", false, false},
        {"ask_user", false, false},    {"Task", true, true},          {"DELEGATE_TASK", true, true},
        {"delegate-task", true, false}, {"tasks", true, false},       {"terminal", true, false},
    };
    for (const Case &c : cases) {
        const BackendToolEvent e = event("1", QString::fromUtf8(c.name), ToolEventStatus::working);
        EXPECT_EQ(e.isListed(), c.listed) << c.name;
        EXPECT_EQ(e.isDelegation(), c.delegation) << c.name;
    }
    // The name alone decides, in its exact case. A finished "_thinking" still counts, while
    // "_Thinking" does not even with the thinking status.
    EXPECT_TRUE(event("1", "_thinking", ToolEventStatus::complete).isThinking());
    EXPECT_FALSE(event("1", "_Thinking", ToolEventStatus::thinking).isThinking());
    // Working and thinking are the active statuses; complete and failed both end an event.
    EXPECT_TRUE(event("1", "x", ToolEventStatus::working).isActive());
    EXPECT_TRUE(event("1", "x", ToolEventStatus::thinking).isActive());
    EXPECT_FALSE(event("1", "x", ToolEventStatus::complete).isActive());
    EXPECT_FALSE(event("1", "x", ToolEventStatus::failed).isActive());
}

TEST(BackendToolEvent, DisplayTitle)
{
    struct Case
    {
        const char *name;
        ToolEventStatus status;
        // Names and titles are UTF-8 bytes. Some literals below are split after a hex escape
        // because a following letter such as f or c would be read as one more hex digit.
        const char *title;
    };
    // By default underscores become spaces and each word is capitalized, so "web_search" gives
    // "Web Search" and "__x" keeps two leading spaces. Special titles come before that rule.
    // Delegations match in any case and change wording once they are no longer active, but
    // "memory_write" matches only in lower case, so "Memory_Write" falls through to the default.
    const Case cases[] = {
        {"web_search", ToolEventStatus::complete, "Web Search"},
        {"readFile", ToolEventStatus::complete, "Readfile"},
        {"TASK", ToolEventStatus::working, "Delegating"},
        {"TASK", ToolEventStatus::failed, "Delegated"},
        {"delegate_task", ToolEventStatus::thinking, "Delegating"},
        {"Memory_Write", ToolEventStatus::working, "Memory Write"},
        {"memory_write", ToolEventStatus::complete, "Memory updated:"},
        {"memory_write", ToolEventStatus::working, "Updating memory"},
        {"_thinking", ToolEventStatus::thinking, "Thinking"},
        {"_thinking", ToolEventStatus::complete, "Thinking"},
        {"_thinking", ToolEventStatus::failed, "Thinking"},
        {"run  SHELL\tnow", ToolEventStatus::complete, "Run  Shell\tNow"},
        // The same words as a kind's display name: a no-break space separates too.
        {"open\xC2\xA0" "file_NOW", ToolEventStatus::complete, "Open\xC2\xA0" "File Now"},
        {"__x", ToolEventStatus::complete, "  X"},
        {"\xC3\xA9" "cole", ToolEventStatus::complete, "\xC3\x89" "cole"},
        {"", ToolEventStatus::complete, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(event("1", QString::fromUtf8(c.name), c.status).displayTitle(), QString::fromUtf8(c.title)) << c.name;
}

TEST(BackendToolEvent, StatusesFromRawValues)
{
    EXPECT_EQ(fromRaw<BackendToolStatus>(u"thinking"), ToolEventStatus::thinking);
    // Raw values must match exactly, including case; anything else gives no value instead of a
    // fallback status.
    EXPECT_EQ(fromRaw<BackendToolStatus>(u"Working"), std::nullopt);
    EXPECT_EQ(fromRaw<BackendToolStatus>(u"COMPLETE"), std::nullopt);
    EXPECT_EQ(fromRaw<BackendSubagent::Status>(u"cancelled"), ToolEventSubStatus::cancelled);
    EXPECT_EQ(fromRaw<BackendSubagent::Status>(u"canceled"), std::nullopt);
    EXPECT_EQ(rawValue(ToolEventSubStatus::completed), "completed");
    // A status hashes like its raw text, so the hash depends on the word and not on the
    // enumerator's number.
    EXPECT_EQ(qHash(ToolEventStatus::failed), qHash(QStringLiteral("failed")));
}

TEST(BackendSubagent, InitialiserKeepsOneLineOfTitleAndDetail)
{
    const BackendSubagent built(QStringLiteral("s"), QStringLiteral("\nReview"), QStringLiteral("  coder\nx"),
                                QString(300, u'd'), ToolEventSubStatus::running, 2);
    // The leading line break is skipped, so the title is the first line with text in it, not an
    // empty string.
    EXPECT_EQ(built.title, "Review");
    // 300 characters are cut to 240 and an ellipsis is added, giving 241.
    EXPECT_EQ(built.detail, QString(240, u'd') + QStringLiteral("\u2026"));
    EXPECT_EQ(built.agent, "  coder\nx") << "stored as given";
    EXPECT_EQ(built.index, 2);
    // The limit is inclusive: exactly 240 characters stay whole and get no ellipsis.
    EXPECT_EQ(BackendSubagent(QStringLiteral("s"), QString(240, u't'), {}, {}, ToolEventSubStatus::failed, 0).title,
              QString(240, u't'));

    BackendSubagent changed = built;
    changed.title = QStringLiteral("a\nb");
    // The one-line rule belongs to the constructor; a title assigned later may hold a line break.
    EXPECT_EQ(changed.title, "a\nb");
    EXPECT_NE(changed, built);
}

TEST(BackendTokenUsage, IsZero)
{
    EXPECT_TRUE(BackendTokenUsage{}.isZero());
    BackendTokenUsage total;
    total.totalTokens = 1;
    EXPECT_FALSE(total.isZero());
    // The total is 0 here and another count is 1, so isZero cannot rely on the total alone.
    EXPECT_FALSE((BackendTokenUsage{0, 1, 0, 0, 0}.isZero()));
}

TEST(BackendModelCall, PhasesCompareByCaseAndPayload)
{
    using Phase = BackendModelCall::Phase;
    const BackendTokenUsage usage{10, 2, 5, 1, 15};
    EXPECT_EQ(Phase::started(), Phase::started());
    // A completed phase with neither reason nor usage is still not a started one; the case itself
    // is compared.
    EXPECT_NE(Phase::started(), Phase::completed(std::nullopt, std::nullopt));
    EXPECT_EQ(Phase::completed(QStringLiteral("stop"), usage), Phase::completed(QStringLiteral("stop"), usage));
    // The two differ only in whether usage is present, the next pair only in the reason, so each
    // part of the payload counts by itself.
    EXPECT_NE(Phase::completed(QStringLiteral("stop"), usage), Phase::completed(QStringLiteral("stop"), std::nullopt));
    EXPECT_NE(Phase::completed(QStringLiteral("stop"), usage), Phase::completed(QStringLiteral("length"), usage));

    const BackendModelCall call{Phase::completed(QStringLiteral("stop"), usage), QStringLiteral("openai"),
                                QStringLiteral("gpt"), std::nullopt};
    EXPECT_EQ(call.phase.kind(), Phase::Kind::completed);
    EXPECT_EQ(call.phase.asCompleted()->usage, usage);
    BackendModelCall other = call;
    // The response model was empty before. Filling in this one field is enough to make the calls
    // unequal.
    other.responseModel = QStringLiteral("gpt-2024");
    EXPECT_NE(other, call);
}

TEST(BackendUpdate, CarriesOnePayloadPerCase)
{
    const BackendUpdate delta = BackendUpdate::delta(QStringLiteral("Hel"));
    EXPECT_EQ(delta.kind(), BackendUpdate::Kind::delta);
    // The accessors return pointers, so the kind has to match before one is dereferenced.
    EXPECT_EQ(*delta.asDelta(), "Hel");
    EXPECT_EQ(delta.asAnswer(), nullptr) << "an answer is not a delta";

    const BackendUpdate answer = BackendUpdate::answer(QStringLiteral("Hello"));
    EXPECT_EQ(answer.kind(), BackendUpdate::Kind::answer);
    EXPECT_EQ(*answer.asAnswer(), "Hello");
    EXPECT_EQ(answer.asDelta(), nullptr);

    const BackendUpdate tool = BackendUpdate::tool(event("1", "terminal", ToolEventStatus::working));
    EXPECT_EQ(tool.kind(), BackendUpdate::Kind::tool);
    EXPECT_EQ(tool.asTool()->name, "terminal");
    EXPECT_EQ(tool.asMedia(), nullptr);

    // Default payloads are enough here, as the kind comes from the factory used and not from the
    // content.
    EXPECT_EQ(BackendUpdate::modelCall({}).kind(), BackendUpdate::Kind::modelCall);
    EXPECT_EQ(BackendUpdate::sessionConfiguration({}).kind(), BackendUpdate::Kind::sessionConfiguration);
    EXPECT_EQ(BackendUpdate::configurationAccepted({}).kind(), BackendUpdate::Kind::configurationAccepted);
    // An empty payload still gives a pointer, so null means another case and never "nothing
    // inside".
    EXPECT_NE(BackendUpdate::configurationAccepted({}).asConfigurationAccepted(), nullptr);
}
