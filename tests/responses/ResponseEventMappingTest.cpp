/*
 * Checks how streamed Responses events become back end updates. A ResponseRunState books what a
 * run has said so far, the item conversions turn single output items into files, tools and
 * subagents, and mapResponseEvent uses both to send updates to a sink. The state is shared by the
 * events of one run, which is how repeated models, tools and files are held back. An event has to
 * be recorded before it is mapped, and the tests keep that order. Updates are compared as short
 * text lines such as "delta:Hel".
 */
#include "backend/ResponseEventMapping.h"
#include "backend/ResponseItemConversions.h"
#include "backend/ResponseRunState.h"

#include "services/WireHelpers.h"

#include "ScriptedResponsesTransport.h"
#include "TestSupport.h"
#include "UpdateLog.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Builds the expected line with the same describeUpdate that names updates elsewhere in the tests,
// so a change of its format does not break the comparison. The second configured value stays
// unknown, because a snapshot's model says nothing about it.
QString configurationLine(const BackendConfiguredValue &model)
{
    return describeUpdate(BackendUpdate::sessionConfiguration({model, BackendConfiguredValue::unknown()}));
}

// An approval request as an item's "interaction" value, as JSON text.
QByteArray interactionJson(const QString &id)
{
    // The fixed UTC time keeps the JSON the same in every run and time zone. The result is spliced
    // unquoted into larger JSON texts, so it has to be a complete object.
    BackendInteraction interaction;
    interaction.id = id;
    interaction.kind = BackendInteractionKind::unsupported(QStringLiteral("form"));
    interaction.createdAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    return encodeJson(jsonValue(interaction));
}

// Books and maps the events as a turn's event handler does.
QStringList mapped(const QList<QByteArray> &events, bool includeSnapshotInteractions = true)
{
    // One state for the whole list: a fresh one per event would forget what was already reported,
    // and the "once" cases would fail.
    auto state = std::make_shared<ResponseRunState>();
    UpdateLog log;
    for (const QByteArray &json : events) {
        const ResponseStreamEvent event = streamEvent(json);
        state->record(event);
        // Each mapping is run to its end before the next event is booked, so the lines come out in
        // event order.
        runSync(mapResponseEvent(event, state, includeSnapshotInteractions, log.sink()));
    }
    return *log.lines;
}

// The id, name, arguments and output are fixed, so two of these events differ for the tool
// bookkeeping only when their status differs.
QByteArray toolItemEvent(const char *type, const char *status)
{
    return QByteArray(R"({"type":")") + type
        + R"(","item":{"id":"t1","type":"nemba:agent_tool_call","status":")" + status
        + R"(","name":"search","arguments":"{\"query\":\"q\"}","output":"found"}})";
}

} // namespace

TEST(ResponseRunState, BooksResponseIDTextAndFailure)
{
    ResponseRunState state;
    state.record(streamEvent(R"({"type":"response.created","response":{"id":"r1","status":"in_progress"}})"));
    state.record(streamEvent(R"({"type":"response.output_text.delta","delta":"Hel"})"));
    // A delta event without its delta adds nothing and does not disturb the text around it.
    state.record(streamEvent(R"({"type":"response.output_text.delta"})"));
    state.record(streamEvent(R"({"type":"response.output_text.delta","delta":"lo"})"));
    // A delta under another type is not text.
    state.record(streamEvent(R"({"type":"nemba:output_text.replaced","delta":"x","text":"y"})"));
    EXPECT_EQ(state.responseID(), QStringLiteral("r1"));
    // The replacement event's own "y" is not booked as text either: the result is just "Hel" +
    // "lo".
    EXPECT_EQ(state.text(), QStringLiteral("Hello"));
    EXPECT_FALSE(state.failure());

    state.record(streamEvent(R"({"type":"error","error":{"code":"c","message":"boom"}})"));
    EXPECT_EQ(state.failure(), QStringLiteral("boom"));
    // A failed response without an error object clears the failure ...
    state.record(streamEvent(R"({"type":"response.failed","response":{"id":"r2","status":"failed"}})"));
    // The failure mirrors the latest failed response, so "boom" from the earlier error event must
    // not survive a failed response that gives no reason.
    EXPECT_FALSE(state.failure());
    // The id follows the newest response as well, from r1 to r2.
    EXPECT_EQ(state.responseID(), QStringLiteral("r2"));
    // ... and a later error sets it again, the event's error after the response's.
    state.record(streamEvent(
        R"({"type":"response.failed","response":{"id":"r2","status":"failed","error":{"code":"c","message":"first"}},"error":{"code":"c","message":"second"}})"));
    // One event may carry both errors. They are booked in order, "first" from the response and
    // then "second" from the event, and the last one stays.
    EXPECT_EQ(state.failure(), QStringLiteral("second"));
}

TEST(ResponseRunState, TestAndSetOperationsReportOnlyNews)
{
    // These calls store a value and return true only if that was news, which lets the mapping
    // decide in one step whether to send an update.
    ResponseRunState state;
    const BackendToolEvent tool(QStringLiteral("t"), QStringLiteral("n"), QStringLiteral("p"), QString(), QString(),
                                BackendToolStatus::working);
    EXPECT_TRUE(state.recordTool(tool));
    EXPECT_FALSE(state.recordTool(tool));
    BackendToolEvent changed = tool;
    changed.output = QStringLiteral("done");
    EXPECT_TRUE(state.recordTool(changed));
    EXPECT_FALSE(state.recordTool(changed));
    // Tools are compared with the last recorded state of their id, not with every earlier one.
    // Going back from output "done" to the first state is therefore a change again.
    EXPECT_TRUE(state.recordTool(tool));

    EXPECT_TRUE(state.insertMediaID(QStringLiteral("f")));
    EXPECT_FALSE(state.insertMediaID(QStringLiteral("f")));
    // Recorded by value: the same configuration a second time is no news.
    const BackendSessionConfiguration configuration{BackendConfiguredValue::known(QStringLiteral("m")), {}};
    EXPECT_TRUE(state.insertConfiguration(configuration));
    EXPECT_FALSE(state.insertConfiguration(configuration));
    // Takes no argument, so it works as a one-time latch for the run, whatever the accepted change
    // contained.
    EXPECT_TRUE(state.acceptConfigurationOnce());
    EXPECT_FALSE(state.acceptConfigurationOnce());
}

TEST(ResponseItemConversions, FileItems)
{
    struct Case
    {
        const char *json;
        std::optional<BackendFile> expected;
    };
    // Content is deferred: the expected file holds only a handle for fetching the bytes later,
    // since the item itself carries none.
    const auto file = [](const char *id, BackendFile::Kind kind, const char *mime, const char *handle,
                         std::optional<QString> name) {
        return BackendFile{QString::fromUtf8(id), kind, QString::fromUtf8(mime),
                           BackendFileContent::deferred(BackendFileHandle{QString::fromUtf8(handle)}), name};
    };
    // A file needs a string file_id; 7 or a missing one gives no file. A source_id replaces the
    // file's id, but the handle keeps file_id: "src" is shown while "f1" is fetched. Optional keys
    // of the wrong type count as absent, so a mime_type of true falls back to
    // application/octet-stream and the kind to plain file. An image/png type makes the kind image.
    const Case cases[] = {
        {R"({"id":"i","type":"nemba:file","status":"completed","file_id":7})", std::nullopt},
        {R"({"id":"i","type":"nemba:file","status":"completed"})", std::nullopt},
        {R"({"id":"i","type":"nemba:file","status":"completed","file_id":"f1"})",
         file("f1", BackendFile::Kind::file, "application/octet-stream", "f1", std::nullopt)},
        {R"({"id":"i","type":"nemba:file","status":"completed","file_id":"f1","source_id":"src","mime_type":"image/png","filename":"a.png"})",
         file("src", BackendFile::Kind::image, "image/png", "f1", QStringLiteral("a.png"))},
        {R"({"id":"i","type":"nemba:file","status":"completed","file_id":"f1","source_id":3,"mime_type":true,"filename":null})",
         file("f1", BackendFile::Kind::file, "application/octet-stream", "f1", std::nullopt)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(backendFile(responseItem(c.json)), c.expected) << c.json;
}

TEST(ResponseItemConversions, ToolItems)
{
    // Longer than the 240 characters a preview may keep, so the last case has to be cut.
    const QString longArgument(300, QLatin1Char('a'));
    struct Case
    {
        QByteArray json;
        QString name;
        BackendToolStatus status;
        QString preview;
        QString output;
    };
    // A failed tool shows its error before its output; a completed one shows its output and falls
    // back to the error only without one. A missing or non-string name reads as "Tool", and the
    // unknown status "x" as working. A preview of only white space is passed over, and the preview
    // then comes from the arguments, here "ls" from command or the long text from query.
    const Case cases[] = {
        {R"({"id":"t","type":"nemba:agent_tool_call","status":"failed","error":"bad","output":"out"})",
         QStringLiteral("Tool"), BackendToolStatus::failed, QString(), QStringLiteral("bad")},
        {R"({"id":"t","type":"nemba:agent_tool_call","status":"completed","error":"bad","output":"out"})",
         QStringLiteral("Tool"), BackendToolStatus::complete, QString(), QStringLiteral("out")},
        {R"({"id":"t","type":"nemba:agent_tool_call","status":"completed","error":"bad"})", QStringLiteral("Tool"),
         BackendToolStatus::complete, QString(), QStringLiteral("bad")},
        {R"({"id":"t","type":"nemba:agent_tool_call","status":"in_progress","name":"run","preview":"Running it","arguments":"{\"command\":\"ls\"}"})",
         QStringLiteral("run"), BackendToolStatus::working, QStringLiteral("Running it"), QString()},
        {R"({"id":"t","type":"nemba:agent_tool_call","status":"x","name":5,"preview":"  \n","arguments":"{\"command\":\"ls\"}"})",
         QStringLiteral("Tool"), BackendToolStatus::working, QStringLiteral("ls"), QString()},
        {QByteArray(R"({"id":"t","type":"nemba:agent_tool_call","status":"completed","arguments":"{\"query\":\")")
             + longArgument.toUtf8() + R"(\"}"})",
         QStringLiteral("Tool"), BackendToolStatus::complete, previewLine(longArgument, 240), QString()},
    };
    for (const Case &c : cases) {
        const BackendToolEvent tool = toolEvent(responseItem(c.json));
        EXPECT_EQ(tool.id, QStringLiteral("t"));
        EXPECT_EQ(tool.name, c.name) << c.json.constData();
        EXPECT_EQ(tool.status, c.status) << c.json.constData();
        EXPECT_EQ(tool.preview, c.preview) << c.json.constData();
        EXPECT_EQ(tool.output, c.output) << c.json.constData();
    }
    // A cut text is one character longer than the limit: 300 characters in, 241 out. This pins the
    // length that the last case above takes from previewLine itself.
    EXPECT_EQ(previewLine(longArgument, 240).size(), 241);
}

TEST(ResponseItemConversions, SubagentsKeepValidElementsInOrder)
{
    // Six elements go in and four come out: the one without an id and the bare string are dropped
    // without failing the tool. The others keep their order, so b, c and d move up to positions 1,
    // 2 and 3.
    const ResponseItem item = responseItem(
        R"({"id":"t","type":"nemba:agent_tool_call","status":"completed","subagents":[
            {"id":"a","title":"First\nsecond line","agent":"coder","status":"running","index":2},
            {"title":"no id"},
            {"id":"b","status":"paused","index":2.5},
            {"id":"c","status":7,"index":1e30},
            {"id":"d","index":-3},
            "text"]})");
    const QList<BackendSubagent> subagents = toolEvent(item).subagents;
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(subagents.size(), 4);
    // Only the first line of a title is kept, and the missing text between agent and status reads
    // as empty.
    EXPECT_EQ(subagents[0], BackendSubagent(QStringLiteral("a"), QStringLiteral("First"), QStringLiteral("coder"),
                                            QString(), BackendSubagent::Status::running, 2));
    // An unknown status such as "paused" counts as completed, unlike a tool's unknown status,
    // which counts as working.
    EXPECT_EQ(subagents[1].status, BackendSubagent::Status::completed);
    // An index must be a whole number in range. 2.5 is not whole and 1e30 is too large, so both
    // become 0, while the negative -3 is kept.
    EXPECT_EQ(subagents[1].index, 0);
    EXPECT_EQ(subagents[2].index, 0);
    EXPECT_EQ(subagents[3].index, -3);
}

TEST(ResponseEventMapping, EventsBecomeUpdatesOnce)
{
    // The same request goes into an item event and a snapshot below, so the cases can tell which
    // of the two sources was reported.
    const QByteArray interaction = interactionJson(QStringLiteral("ask-1"));
    const QByteArray interactionItem = R"({"type":"response.output_item.done","item":{"id":"i1","type":"nemba:approval_request","status":"completed","interaction":)"
        + interaction + "}}";
    const QByteArray snapshotWithInteraction = R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress","output":[{"id":"i1","type":"nemba:approval_request","status":"completed","interaction":)"
        + interaction + "}]}}";
    // The item id "f" and the file id differ on purpose: the update names "file-1".
    const QByteArray fileItem
        = R"({"type":"response.output_item.done","item":{"id":"f","type":"nemba:file","status":"completed","file_id":"file-1"}})";
    const QString known = configurationLine(BackendConfiguredValue::known(QStringLiteral("gpt")));
    struct Case
    {
        const char *name;
        QList<QByteArray> events;
        QStringList expected;
        // Only one case turns this off, the run whose interactions are managed elsewhere.
        // Snapshots then stay silent about them, while an item event still reports its
        // interaction.
        bool includeSnapshotInteractions = true;
    };
    // Each case lists events and the complete lines they give, so an unexpected extra update fails
    // too. Some silences matter: the completed and failed events name the model "gpt" but give no
    // configuration line, and a replacement event without text gives none, though an empty text
    // does. For tools, added and done with the same status give one line, and the change to
    // completed gives a second.
    const Case cases[] = {
        {"deltas, empty ones skipped",
         {R"({"type":"response.created","response":{"id":"r","status":"in_progress"}})",
          R"({"type":"response.output_text.delta","delta":"Hel"})", R"({"type":"response.output_text.delta","delta":""})",
          R"({"type":"response.output_text.delta","delta":"lo"})",
          R"({"type":"response.completed","response":{"id":"r","status":"completed","model":"gpt"}})"},
         {QStringLiteral("delta:Hel"), QStringLiteral("delta:lo")}},
        {"replaced text, empty included",
         {R"({"type":"nemba:output_text.replaced","text":""})", R"({"type":"nemba:output_text.replaced"})"},
         {QStringLiteral("answer:")}},
        {"snapshot model once, blank model never",
         {R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress","model":"gpt"}})",
          R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress","model":"gpt"}})",
          R"({"type":"response.created","response":{"id":"r","status":"in_progress","model":" \n"}})"},
         {known}},
        {"snapshot text joins assistant messages",
         {R"({"type":"response.created","response":{"id":"r","status":"in_progress","output":[
            {"id":"m1","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"A"}]},
            {"id":"m0","type":"message","status":"completed","role":"user","content":[{"type":"output_text","text":"no"}]},
            {"id":"m2","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","text":"B"}]}]}})"},
         {QStringLiteral("answer:AB")}},
        {"unchanged tool once, changed tool again",
         {toolItemEvent("response.output_item.added", "in_progress"), toolItemEvent("response.output_item.done", "in_progress"),
          toolItemEvent("response.output_item.done", "completed")},
         {QStringLiteral("tool:t1:working:found"), QStringLiteral("tool:t1:complete:found")}},
        {"file once, never from a snapshot",
         {fileItem, fileItem,
          R"({"type":"response.in_progress","response":{"id":"r","status":"in_progress","output":[{"id":"g","type":"nemba:file","status":"completed","file_id":"file-2"}]}})"},
         {QStringLiteral("media:file-1")}},
        {"item interactions even when managed, snapshot ones not",
         {interactionItem, snapshotWithInteraction},
         {QStringLiteral("interaction:ask-1")},
         false},
        {"snapshot interactions each time when unmanaged",
         {snapshotWithInteraction, snapshotWithInteraction},
         {QStringLiteral("interaction:ask-1"), QStringLiteral("interaction:ask-1")}},
        {"session configuration every time, unreadable never",
         {R"({"type":"nemba:session_configuration","configuration":{"model":{"provenance":"known","value":"gpt"}}})",
          R"({"type":"nemba:session_configuration","configuration":{"model":{"provenance":"known","value":"gpt"}}})",
          R"({"type":"nemba:session_configuration","configuration":{"model":7}})"},
         {known, known}},
        {"configuration accepted",
         {R"({"type":"nemba:configuration_accepted","configuration":{"reasoning_effort":{"operation":"set","value":"high"}}})",
          R"({"type":"nemba:configuration_accepted"})"},
         {QStringLiteral(R"(accepted:{"reasoning_effort":{"operation":"set","value":"high"}})")}},
        {"unknown and terminal types",
         {R"({"type":"response.reasoning.delta","delta":"x"})",
          R"({"type":"response.failed","response":{"id":"r","status":"failed","model":"gpt"}})"},
         {}},
    };
    // Every case starts with a fresh state inside mapped(), so nothing reported in one case can
    // suppress an update in another.
    for (const Case &c : cases)
        EXPECT_EQ(mapped(c.events, c.includeSnapshotInteractions), c.expected) << c.name;
}
