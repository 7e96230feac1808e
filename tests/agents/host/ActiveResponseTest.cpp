/*
 * Exercises the state of one running response and the waiters attached to it. Text, tools and
 * configuration changes are recorded into the response, which sends them as numbered events to its
 * waiters and builds snapshots from the same state. awaitResult starts a waiter with the state so
 * far, while resume continues after a given number from a bounded log of kept events. One counter
 * numbers the events for all waiters, so a waiter can see gaps where another was sent events of
 * its own. The tests also cover the JSON items that snapshots are made of.
 */
#include "ActiveResponse.h"
#include "HostTestSupport.h"
#include "OutputItems.h"

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Both members are shared pointers because the handler and the collected task go on filling them
// after the helper has returned its Waiter by value.
struct Waiter
{
    std::shared_ptr<Collected<OpenResponse>> outcome;
    std::shared_ptr<QList<ResponseStreamEvent>> events = std::make_shared<QList<ResponseStreamEvent>>();
};

// Starts waiting without blocking, so a test can change the response afterwards and look at the
// collected events once the outcome is done.
Waiter wait(ActiveResponse &response)
{
    Waiter waiter;
    ResponseEventHandler handler = [events = waiter.events](ResponseStreamEvent event) -> QCoro::Task<> {
        events->append(std::move(event));
        co_return;
    };
    waiter.outcome = collect(response.awaitResult(std::move(handler)));
    return waiter;
}

// Gives lines such as "3 response.output_text.delta", so one comparison checks number, type and
// order. An event without a number shows as -1.
QStringList typesOf(const QList<ResponseStreamEvent> &events)
{
    QStringList types;
    for (const ResponseStreamEvent &event : events)
        types.append(QString::number(event.sequenceNumber.value_or(-1)) + u' ' + event.type);
    return types;
}

// The id is always t, so repeated calls describe the same tool and a response merges them into one
// item.
BackendToolEvent toolEvent(const QString &preview, const QString &output, BackendToolStatus status)
{
    return BackendToolEvent(QStringLiteral("t"), QStringLiteral("search"), preview, QStringLiteral("{\"q\":1}"), output,
                            status);
}

} // namespace

TEST(OutputItems, BuildTheWireItems)
{
    // Empty text still produces a content part; the content array is not left empty.
    EXPECT_EQ(output_items::message(QStringLiteral("m"), QStringLiteral("assistant"), QString()).toJson(),
              QJsonObject({{QStringLiteral("id"), QStringLiteral("m")},
                           {QStringLiteral("type"), QStringLiteral("message")},
                           {QStringLiteral("status"), QStringLiteral("completed")},
                           {QStringLiteral("role"), QStringLiteral("assistant")},
                           {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                                                              {QStringLiteral("text"), QString()}}}}}));
    // The role is compared exactly: only lower-case assistant gives output_text, so "Assistant" is
    // treated as input just like user.
    for (const QString &role : {QStringLiteral("user"), QStringLiteral("Assistant")}) {
        const QJsonObject part = output_items::message(QStringLiteral("m"), role, QStringLiteral("x"))
                                     .toJson()
                                     .value(QStringLiteral("content"))
                                     .toArray()
                                     .first()
                                     .toObject();
        EXPECT_EQ(part.value(QStringLiteral("type")).toString(), QStringLiteral("input_text"));
    }

    struct Case
    {
        BackendToolEvent event;
        QString status;
        QStringList keys;
    };
    BackendToolEvent delegating = toolEvent(QString(), QString(), BackendToolStatus::complete);
    delegating.subagents = {BackendSubagent(QStringLiteral("s1"), QStringLiteral("Look"), QStringLiteral("a"),
                                            QStringLiteral("d"), BackendSubagent::Status::running, 0)};
    // keys() returns the names in sorted order, so the expected lists have to be sorted too. Blank
    // preview and output are left out, the output of a failed tool moves to the key error, and
    // thinking shares in_progress with working.
    const QList<Case> cases{
        {toolEvent(QStringLiteral(" "), QStringLiteral("\n"), BackendToolStatus::working), QStringLiteral("in_progress"),
         {QStringLiteral("arguments"), QStringLiteral("name")}},
        {toolEvent(QStringLiteral(" p "), QStringLiteral("bad"), BackendToolStatus::failed), QStringLiteral("failed"),
         {QStringLiteral("arguments"), QStringLiteral("error"), QStringLiteral("name"), QStringLiteral("preview")}},
        {toolEvent(QString(), QStringLiteral("ok"), BackendToolStatus::thinking), QStringLiteral("in_progress"),
         {QStringLiteral("arguments"), QStringLiteral("name"), QStringLiteral("output")}},
        {delegating, QStringLiteral("completed"), {QStringLiteral("arguments"), QStringLiteral("name"), QStringLiteral("subagents")}},
    };
    for (const Case &testCase : cases) {
        const ResponseItem item = output_items::tool(testCase.event);
        EXPECT_EQ(item.status, testCase.status);
        EXPECT_EQ(item.fields.keys(), testCase.keys);
    }
    // Blanks decide only whether the preview is sent. One that has content keeps its outer blanks.
    EXPECT_EQ(output_items::tool(cases.at(1).event).fields.value(QStringLiteral("preview")).stringValue(), QStringLiteral(" p "));

    const ResponseItem file = output_items::file(NembaFile{QStringLiteral("f1"), QStringLiteral("a.png"), QStringLiteral("image/png"), 9});
    // The item id is the file id with a prefix, so f1 becomes item_f1, while file_id and source_id
    // both carry the plain id.
    EXPECT_EQ(file.toJson(), QJsonObject({{QStringLiteral("id"), QStringLiteral("item_f1")},
                                          {QStringLiteral("type"), QStringLiteral("nemba:file")},
                                          {QStringLiteral("status"), QStringLiteral("completed")},
                                          {QStringLiteral("file_id"), QStringLiteral("f1")},
                                          {QStringLiteral("filename"), QStringLiteral("a.png")},
                                          {QStringLiteral("mime_type"), QStringLiteral("image/png")},
                                          {QStringLiteral("source_id"), QStringLiteral("f1")}}));
}

TEST(ActiveResponseState, ToolUpdatesMergeIntoOneItem)
{
    ActiveResponse response(QStringLiteral("resp_1"), std::nullopt);
    response.recordTool(toolEvent(QStringLiteral("looking"), QStringLiteral("half"), BackendToolStatus::working));
    // The blank preview must not erase "looking", while the new output does replace "half".
    response.recordTool(toolEvent(QStringLiteral("  "), QStringLiteral("no results"), BackendToolStatus::failed));
    const OpenResponse snapshot = response.snapshot(QStringLiteral("in_progress"));
    ASSERT_EQ(snapshot.output.size(), 1);
    const ResponseItem &item = snapshot.output.first();
    EXPECT_EQ(item.status, QStringLiteral("failed"));
    // The status change moves the text to another key, so the earlier output must not linger
    // beside error.
    EXPECT_FALSE(item.fields.contains(QStringLiteral("output")));
    EXPECT_EQ(item.fields.value(QStringLiteral("error")).stringValue(), QStringLiteral("no results"));
    EXPECT_EQ(item.fields.value(QStringLiteral("preview")).stringValue(), QStringLiteral("looking"));
}

TEST(ActiveResponseState, ALateWaiterGetsTheStateSoFarAndLiveEvents)
{
    ActiveResponse response(QStringLiteral("resp_1"), QStringLiteral("m"));
    // Waiting before start() gives the first waiter number 1 for its opening snapshot, and
    // response.created follows as 2.
    const Waiter early = wait(response);
    response.start();
    response.appendDelta(QStringLiteral("Hel"));
    BackendSessionConfigurationChange accepted;
    accepted.model = BackendOverrideChange::set(QStringLiteral("m2"));
    response.acceptConfiguration(accepted);
    // Joining costs two numbers, 5 for the snapshot and 6 for the repeated configuration. They go
    // to this waiter alone, which is why the early one jumps from 4 to 7.
    const Waiter late = wait(response);
    response.appendDelta(QStringLiteral("lo"));
    // A non-blank result replaces the text without a replace event.
    response.complete(BackendResult{QStringLiteral("Hello!"), std::nullopt, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return early.outcome->done && late.outcome->done; }));

    EXPECT_EQ(typesOf(*early.events),
              (QStringList{QStringLiteral("1 response.in_progress"), QStringLiteral("2 response.created"),
                           QStringLiteral("3 response.output_text.delta"), QStringLiteral("4 nemba:configuration_accepted"),
                           QStringLiteral("7 response.output_text.delta"), QStringLiteral("8 response.completed")}));
    EXPECT_EQ(typesOf(*late.events),
              (QStringList{QStringLiteral("5 response.in_progress"), QStringLiteral("6 nemba:configuration_accepted"),
                           QStringLiteral("7 response.output_text.delta"), QStringLiteral("8 response.completed")}));
    // The snapshot already contains the first delta, so that delta is not sent to the late waiter
    // again; doing so would double the text.
    EXPECT_EQ(late.events->first().response->output.first().outputText(), QStringLiteral("Hel"));
    ASSERT_TRUE(early.outcome->value);
    EXPECT_EQ(early.outcome->value->output.first().outputText(), QStringLiteral("Hello!"));

    // After the end: the configuration replay, then the response; no terminal event.
    const Waiter after = wait(response);
    ASSERT_TRUE(waitUntil([&] { return after.outcome->done; }));
    // The repeated configuration still draws a new number, 9, although the response had completed
    // with 8.
    EXPECT_EQ(typesOf(*after.events), QStringList{QStringLiteral("9 nemba:configuration_accepted")});
    EXPECT_EQ(after.outcome->value, early.outcome->value);
}

TEST(ActiveResponseState, FailuresReachEveryWaiter)
{
    // A failure the agent reported is a failed response, returned.
    ActiveResponse reported(QStringLiteral("resp_1"), std::nullopt);
    const Waiter reportedWaiter = wait(reported);
    // The second value is an empty string rather than nullopt. That still counts as a reported
    // failure, with an empty message.
    reported.complete(BackendResult{QString(), QString(), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return reportedWaiter.outcome->done; }));
    ASSERT_TRUE(reportedWaiter.outcome->value);
    EXPECT_EQ(reportedWaiter.outcome->value->status, QStringLiteral("failed"));
    EXPECT_EQ(reportedWaiter.outcome->value->error, (ResponseError{QStringLiteral("nemba:agent_failed"), QString()}));
    // No text was streamed and the result is empty, so no empty message item may be added.
    EXPECT_TRUE(reportedWaiter.outcome->value->output.isEmpty());

    // A turn error ends every wait with it, after the terminal event, and later waits too.
    ActiveResponse failed(QStringLiteral("resp_2"), std::nullopt);
    const Waiter first = wait(failed);
    const Waiter second = wait(failed);
    // Unlike complete() with a reported failure, fail() makes the waits throw. The snapshot passed
    // in is the failed response, followed by the error code and its message.
    failed.fail(failed.snapshot(QStringLiteral("failed")), QStringLiteral("nemba:agent_error"), QStringLiteral("Broke."));
    const Waiter later = wait(failed);
    ASSERT_TRUE(waitUntil([&] { return first.outcome->done && second.outcome->done && later.outcome->done; }));
    for (const Waiter *waiter : {&first, &second}) {
        EXPECT_EQ(errorText(waiter->outcome->error), QStringLiteral("nemba:agent_error / Broke."));
        EXPECT_EQ(waiter->events->last().type, QStringLiteral("response.failed"));
        EXPECT_EQ(waiter->events->last().error, (ResponseError{QStringLiteral("nemba:agent_error"), QStringLiteral("Broke.")}));
    }
    EXPECT_EQ(errorText(later.outcome->error), QStringLiteral("nemba:agent_error / Broke."));
    // A wait begun after the failure gets the error only, with no snapshot or terminal event
    // before it.
    EXPECT_TRUE(later.events->isEmpty());
}

namespace {

// The counterpart of wait() for a caller that already has events: afterSequence is the last number
// it received, so that event itself is not sent again.
Waiter resumeFrom(ActiveResponse &response, qint64 afterSequence)
{
    Waiter waiter;
    ResponseEventHandler handler = [events = waiter.events](ResponseStreamEvent event) -> QCoro::Task<> {
        events->append(std::move(event));
        co_return;
    };
    waiter.outcome = collect(response.resume(afterSequence, std::move(handler)));
    return waiter;
}

} // namespace

TEST(ActiveResponseState, AResumingWaiterGetsTheKeptEventsAfterItsLastThenTheLiveOnes)
{
    ManualClock clock;
    // The response takes its time from the manual clock, so nothing in the log grows old unless a
    // test advances it.
    ActiveResponse response(QStringLiteral("resp_1"), std::nullopt, clock);
    // This wait takes number 1 and start() takes 2, which makes the first delta 3, the tool 4 and
    // the second delta 5.
    const Waiter first = wait(response);
    response.start();
    response.appendDelta(QStringLiteral("Hel"));
    response.recordTool(toolEvent(QStringLiteral("looking"), QString(), BackendToolStatus::working));
    response.appendDelta(QStringLiteral("lo"));
    pumpEvents();
    // Its link went after the first delta (number 3): the rest comes in order, once.
    const Waiter resumed = resumeFrom(response, 3);
    response.appendDelta(QStringLiteral("!"));
    response.complete(BackendResult{QStringLiteral("Hello!"), std::nullopt, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return first.outcome->done && resumed.outcome->done; }));
    // 4 and 5 come from the log with their original numbers, 6 and 7 arrive live. Resuming uses up
    // no numbers itself, otherwise the "!" delta would not be 6.
    EXPECT_EQ(typesOf(*resumed.events),
              (QStringList{QStringLiteral("4 response.output_item.added"), QStringLiteral("5 response.output_text.delta"),
                           QStringLiteral("6 response.output_text.delta"), QStringLiteral("7 response.completed")}));
    EXPECT_EQ(resumed.outcome->value, first.outcome->value);

    // Once it has ended, the same, then the final response.
    const Waiter late = resumeFrom(response, 5);
    ASSERT_TRUE(waitUntil([&] { return late.outcome->done; }));
    EXPECT_EQ(typesOf(*late.events),
              (QStringList{QStringLiteral("6 response.output_text.delta"), QStringLiteral("7 response.completed")}));
    EXPECT_EQ(late.outcome->value, first.outcome->value);
}

TEST(ActiveResponseState, AWaiterFromBeforeTheKeptEventsGetsTheStateSoFarInstead)
{
    struct Case
    {
        const char *name;
        // Makes the log lose what the waiter needs, each time in a different way. The text must
        // still end up as Hello, since the checks are shared.
        std::function<void(ActiveResponse &, ManualClock &)> forget;
        // True if forget has already completed the response, so the test does not complete it a
        // second time.
        bool ends;
    };
    const QList<Case> cases{
        {"older than the age kept", [](ActiveResponse &, ManualClock &clock) { clock.advance(ActiveResponse::logAge + 1s); },
         false},
        {"past the size kept",
         [](ActiveResponse &response, ManualClock &) {
             // Each a mebibyte: the first ones go, the newest stay within the limit.
             for (int i = 0; i < 9; ++i)
                 response.appendDelta(QString(512 * 1024, u'x'));
             // A QChar takes two bytes, so 512 * 1024 of them are one mebibyte and the loop adds
             // nine. Replacing the text afterwards brings it back to the Hello that the shared
             // checks expect.
             response.replaceText(QStringLiteral("Hello"));
         },
         false},
        {"let go after the end",
         [](ActiveResponse &response, ManualClock &) {
             response.complete(BackendResult{QStringLiteral("Hello"), std::nullopt, std::nullopt});
             // Completion comes first here: the log is let go only once the response has ended,
             // and the state must still be enough to serve a resume.
             response.releaseLog();
         },
         true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ManualClock clock;
        ActiveResponse response(QStringLiteral("resp_1"), std::nullopt, clock);
        response.start();
        response.appendDelta(QStringLiteral("Hel"));
        response.appendDelta(QStringLiteral("lo"));
        response.recordTool(toolEvent(QStringLiteral("looking"), QString(), BackendToolStatus::working));
        testCase.forget(response, clock);
        // The limit has to hold right after each change, not only once a waiter arrives.
        EXPECT_LE(response.loggedBytes(), ActiveResponse::logLimit);

        // Number 2 lies before what the log still holds, so a replay would leave a gap. The waiter
        // must get the state itself instead.
        const Waiter resumed = resumeFrom(response, 2);
        if (!testCase.ends)
            response.complete(BackendResult{QStringLiteral("Hello"), std::nullopt, std::nullopt});
        ASSERT_TRUE(waitUntil([&] { return resumed.outcome->done; }));
        // Guards the two index accesses below. More events may follow, such as the completion.
        ASSERT_GE(resumed.events->size(), 2);
        // The text so far in one piece, then the items, each numbered after everything sent before.
        const ResponseStreamEvent &text = resumed.events->at(0);
        // A replacement rather than a delta, because the waiter may already hold part of the text:
        // appending Hello to a received "Hel" would give "HelHello".
        EXPECT_EQ(text.type, QStringLiteral("nemba:output_text.replaced"));
        EXPECT_EQ(text.text, QStringLiteral("Hello"));
        EXPECT_EQ(resumed.events->at(1).item->id, QStringLiteral("t"));
        qint64 last = 0;
        for (const ResponseStreamEvent &event : std::as_const(*resumed.events)) {
            // Numbers must rise strictly from one event to the next but need not be consecutive. A
            // missing number reads as 0 and fails the check.
            EXPECT_GT(event.sequenceNumber.value_or(0), last);
            last = event.sequenceNumber.value_or(0);
        }
        ASSERT_TRUE(resumed.outcome->value);
        EXPECT_EQ(resumed.outcome->value->output.first().outputText(), QStringLiteral("Hello"));
    }
}
