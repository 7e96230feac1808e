/*
 * Checks how loosely shaped tool JSON from OpenClaw becomes tool events and short display text.
 * One group of tests covers calls and results stored in messages, another covers live events
 * sorted by phase, and the rest cover the helpers for flattening, omitting inline data, previews
 * and names. The functions are called directly on literal JSON and share no state. Exact strings
 * are compared, so a change to a marker, limit or prefix shows up here.
 */
#include "OpenClawPayloads.h"
#include "OpenClawTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

TEST(OpenClawPayloads, ToolResultEvents)
{
    const QJsonObject read = json(R"({"toolCallId":"c1","content":[{"type":"text","text":"done"}],
                                      "toolName":"mcp__openclaw__read_file"})");
    const BackendToolEvent complete = openClawToolResultEvent(read, QStringLiteral("m"));
    EXPECT_EQ(complete.id, QStringLiteral("c1"));
    // The "mcp__openclaw__" prefix is removed from the tool name. For a read tool that succeeded,
    // the file text "done" is left out of the output; the failed case below keeps it, since there
    // it explains the error.
    EXPECT_EQ(complete.name, QStringLiteral("read_file"));
    EXPECT_EQ(complete.status, BackendToolStatus::complete);
    EXPECT_EQ(complete.output, QString());

    // Inserting into the copy leaves read unchanged, so the two events differ by the error flag
    // alone.
    QJsonObject failedRead = read;
    failedRead.insert(QStringLiteral("isError"), true);
    const BackendToolEvent failed = openClawToolResultEvent(failedRead, QStringLiteral("m"));
    EXPECT_EQ(failed.status, BackendToolStatus::failed);
    EXPECT_EQ(failed.output, QStringLiteral("done"));

    // A false flag does not stop the status test; nothing recognised still gives an event.
    const BackendToolEvent byStatus
        = openClawToolResultEvent(json(R"({"is_error":false,"status":"FAILED","output":"x"})"), QStringLiteral("m1"));
    EXPECT_EQ(byStatus.status, BackendToolStatus::failed);
    // Without a call id the event takes the message id plus "-tool-result", and without a name it
    // is called "Tool".
    EXPECT_EQ(byStatus.id, QStringLiteral("m1-tool-result"));
    EXPECT_EQ(byStatus.name, QStringLiteral("Tool"));
}

TEST(OpenClawPayloads, ToolCallEventsSkipSeenIdsAndNumberMissingOnes)
{
    // The call "a" is in both toolCalls and content but must give one event. Its arguments are
    // JSON inside a string, which has to be parsed before the command can be shown as the preview.
    const QJsonObject message = json(R"({"toolCalls":[{"id":"a","name":"exec","arguments":"{\"command\":\"ls -la\"}"}],
                                         "content":[{"type":"toolCall","id":"a","name":"exec"},{"type":"text","text":"x"}]})");
    const QList<BackendToolEvent> one = openClawToolCallEvents(message, QStringLiteral("m"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].preview, QStringLiteral("ls -la"));
    EXPECT_EQ(one[0].status, BackendToolStatus::working);

    // Calls without an id are numbered within the message, from 0. The second entry keeps its name
    // inside a "function" object, which is read as well.
    const QList<BackendToolEvent> numbered
        = openClawToolCallEvents(json(R"({"tool_calls":[{"name":"a"},{"function":{"name":"b","arguments":{}}}]})"),
                                 QStringLiteral("m1"));
    ASSERT_EQ(numbered.size(), 2);
    EXPECT_EQ(numbered[0].id, QStringLiteral("m1-tool-0"));
    EXPECT_EQ(numbered[1].id, QStringLiteral("m1-tool-1"));
    EXPECT_EQ(numbered[1].name, QStringLiteral("b"));

    // A read tool shows the file name and keeps the path; others show the path and the JSON.
    const auto call = [](const char *name) {
        QJsonObject entry{{QStringLiteral("id"), QStringLiteral("c")},
                          {QStringLiteral("name"), QString::fromLatin1(name)},
                          {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/work/notes/a.txt")}}}};
        return openClawToolCallEvents(QJsonObject{{QStringLiteral("toolCalls"), QJsonArray{entry}}}, QStringLiteral("m")).at(0);
    };
    EXPECT_EQ(call("read").preview, QStringLiteral("a.txt"));
    EXPECT_EQ(call("read").details, QStringLiteral("/work/notes/a.txt"));
    EXPECT_EQ(call("write").preview, QStringLiteral("/work/notes/a.txt"));
    // The details are JSON indented by four spaces, with no newline at the end.
    EXPECT_EQ(call("write").details, QStringLiteral("{\n    \"path\": \"/work/notes/a.txt\"\n}"));
}

TEST(OpenClawPayloads, FlatteningAndInlineData)
{
    // A string holding a JSON array is parsed despite its leading spaces and gives one line for
    // each entry. If it does not parse, it comes back unchanged, spaces included; a blank string
    // gives nothing.
    EXPECT_EQ(openClawFlattenedText(QJsonValue(QStringLiteral("  [\"a\", \"b\"]"))), QStringLiteral("a\nb"));
    EXPECT_EQ(openClawFlattenedText(QJsonValue(QStringLiteral("  [not json"))), QStringLiteral("  [not json"));
    EXPECT_EQ(openClawFlattenedText(QJsonValue(QStringLiteral("  "))), std::nullopt);
    // A part gives its "text", or else its "content"; the part with neither adds no line. An
    // object without such fields, as on the next line, is shown as indented JSON.
    EXPECT_EQ(openClawFlattenedText(json(R"({"content":[{"text":"t"},{"content":"c"},{"other":1}]})")), QStringLiteral("t\nc"));
    EXPECT_EQ(openClawFlattenedText(json(R"({"a":1,"b/c":"x"})")), QStringLiteral("{\n    \"a\": 1,\n    \"b/c\": \"x\"\n}"));

    // The 20 items joined by newlines come to 20019 characters, well over the 8000 limit. Seven
    // full lines with their newlines take 7 × 1001 = 7007, leaving 993 characters of the eighth
    // before the marker.
    QJsonArray items;
    for (int i = 0; i < 20; ++i)
        items.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QString(1000, u'x')}});
    const std::optional<QString> long_ = openClawFlattenedText(items);
    ASSERT_TRUE(long_);
    EXPECT_EQ(*long_, QString(1000, u'x') + u'\n' + QString(1000, u'x') + u'\n' + QString(1000, u'x') + u'\n'
                          + QString(1000, u'x') + u'\n' + QString(1000, u'x') + u'\n' + QString(1000, u'x') + u'\n'
                          + QString(1000, u'x') + u'\n' + QString(993, u'x') + QStringLiteral("\n…(truncated)…"));

    const QString secret(1500, u's');
    // The key is matched in any letter case, and the note gives the length of the value it
    // replaces.
    EXPECT_EQ(openClawOmittingInlineData(QJsonValue(secret), QStringLiteral("Encrypted_Content"), false),
              QJsonValue(QStringLiteral("[opaque data omitted: 1500 chars]")));
    // The data prefix is found after leading spaces and in capitals. The count covers the whole
    // string: 2 spaces, 22 characters of prefix and 4 of data make 28.
    EXPECT_EQ(openClawOmittingInlineData(QJsonValue(QStringLiteral("  DATA:image/png;base64,AAAA")), QString(), false),
              QJsonValue(QStringLiteral("[inline data omitted: 28 chars]")));
    // "data" is binary only inside binary content, at any depth below it.
    const QJsonObject image = json(R"({"type":"image","source":{"data":"QUJD"},"label":"data"})");
    const QJsonObject omitted = openClawOmittingInlineData(image, QString(), false).toObject();
    EXPECT_EQ(omitted.value(QStringLiteral("source")).toObject().value(QStringLiteral("data")),
              QJsonValue(QStringLiteral("[binary omitted: 4 chars]")));
    // The same key and value as above, but with nothing around it that marks binary content, so
    // the value stays.
    EXPECT_EQ(openClawOmittingInlineData(json(R"({"data":"QUJD"})"), QString(), false).toObject().value(QStringLiteral("data")),
              QJsonValue(QStringLiteral("QUJD")));
    // A MIME type can mark the object as binary in place of "type", and its letter case does not
    // matter.
    EXPECT_EQ(openClawOmittingInlineData(json(R"({"mime_type":"application/PDF","base64":"QUJD"})"), QString(), false)
                  .toObject()
                  .value(QStringLiteral("base64")),
              QJsonValue(QStringLiteral("[binary omitted: 4 chars]")));

    // The limit is inclusive: 8000 characters pass unchanged and 8001 are cut to 8000. The marker
    // is added after the cut, so a truncated result is longer than the limit.
    EXPECT_EQ(truncatedOpenClawText(QString(8000, u'a')), QString(8000, u'a'));
    EXPECT_EQ(truncatedOpenClawText(QString(8001, u'a')), QString(8000, u'a') + QStringLiteral("\n…(truncated)…"));
}

TEST(OpenClawPayloads, ArgumentPreviewsAndNames)
{
    struct Case
    {
        const char *arguments;
        bool allowString;
        std::optional<QString> preview;
    };
    // Known keys are ranked, and the order in the object does not decide. Target_URL wins despite
    // its capitals and underscore, a nested query beats a top-level name, selector beats name, and
    // targetUrl beats path. An object with no known key, such as "note", gives no preview even
    // though strings are allowed.
    const Case cases[] = {
        {R"({"b":"1","Target_URL":"https://a.example","a":"2"})", true, QStringLiteral("https://a.example")},
        {R"({"name":"n","extra":{"query":"q"}})", true, QStringLiteral("q")},
        {R"({"note":"plain"})", true, std::nullopt},
        {R"({"action":{"selector":"#go","name":"click"}})", true, QStringLiteral("#go")},
        {R"({"path":"/p","targetUrl":"https://u"})", true, QStringLiteral("https://u")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openClawArgumentPreview(json(c.arguments), c.allowString), c.preview) << c.arguments;
    EXPECT_EQ(openClawArgumentPreview(QJsonValue(QStringLiteral("text")), false), std::nullopt);

    // Missing arguments give two empty texts, so the caller gets a usable pair.
    const std::pair<QString, QString> none = openClawToolArgumentTexts(QJsonValue(QJsonValue::Undefined));
    EXPECT_TRUE(none.first.isEmpty() && none.second.isEmpty());

    // The null QString stands for a missing name and is passed as an empty optional, while the
    // blank string is passed as a real name; both give "Tool". The prefix is removed in any letter
    // case and with one or two underscores, and a name that is nothing but prefix also becomes
    // "Tool".
    const std::pair<QString, const char *> names[] = {
        {QString(), "Tool"},        {QStringLiteral("  "), "Tool"},         {QStringLiteral("OPENCLAW_exec"), "exec"},
        {QStringLiteral("mcp_openclaw_"), "Tool"}, {QStringLiteral("MCP__OpenClaw__browser"), "browser"},
        {QStringLiteral("exec"), "exec"}};
    for (const auto &[name, clean] : names)
        EXPECT_EQ(cleanOpenClawToolName(name.isNull() ? std::nullopt : std::optional<QString>(name)), QString::fromLatin1(clean))
            << name.toStdString();
    // The input has the form of a list cut from JSON, with brackets, quotes and a trailing comma.
    // These are trimmed off, and both slashes and backslashes separate path parts.
    EXPECT_EQ(lastPathToken(QStringLiteral("[\"/a/b\\\\c.txt\", ]")), QStringLiteral("c.txt"));
    // The underscore and the digit are dropped and the rest is lowercased, so different spellings
    // of a key compare equal.
    EXPECT_EQ(lettersOnly(QStringLiteral("Session_ID2")), QStringLiteral("sessionid"));
}

TEST(OpenClawPayloads, LiveToolEvents)
{
    // An empty id means that no event is expected; name and status are then not compared.
    struct Case
    {
        const char *payload;
        std::optional<const char *> id;
        const char *name;
        BackendToolStatus status;
    };
    // The phase is matched in any letter case. A missing call id is built from the run id and the
    // tool name, or "tool" when there is no name, as in "r1-exec" and "r1-tool". An error flag
    // turns a result into a failure but leaves an update working. An unknown or missing phase
    // gives no event.
    const Case cases[] = {
        {R"({"phase":"START","name":"exec"})", "r1-exec", "exec", BackendToolStatus::working},
        {R"({"phase":"start"})", "r1-tool", "Tool", BackendToolStatus::working},
        {R"({"phase":"result","toolCallId":"t","is_error":true})", "t", "Tool", BackendToolStatus::failed},
        {R"({"phase":"update","toolCallId":"t","isError":true})", "t", "Tool", BackendToolStatus::working},
        {R"({"phase":"completed","toolCallId":"t"})", "t", "Tool", BackendToolStatus::complete},
        {R"({"phase":"Error","toolCallId":"t"})", "t", "Tool", BackendToolStatus::failed},
        {R"({"phase":"input_delta","toolCallId":"t"})", std::nullopt, "", BackendToolStatus::working},
        {R"({"phase":"review","toolCallId":"t"})", std::nullopt, "", BackendToolStatus::working},
        {R"({"toolCallId":"t"})", std::nullopt, "", BackendToolStatus::working},
    };
    for (const Case &c : cases) {
        const std::optional<BackendToolEvent> event = openClawLiveToolEvent(json(c.payload), QStringLiteral("r1"));
        ASSERT_EQ(event.has_value(), c.id.has_value()) << c.payload;
        if (!event)
            continue;
        EXPECT_EQ(event->id, QString::fromLatin1(*c.id)) << c.payload;
        EXPECT_EQ(event->name, QString::fromLatin1(c.name)) << c.payload;
        EXPECT_EQ(event->status, c.status) << c.payload;
    }

    // A read tool drops the file text unless it failed, and keeps JSON details.
    const auto read = [](const char *phase, bool isError) {
        QJsonObject payload{{QStringLiteral("phase"), QString::fromLatin1(phase)},
                            {QStringLiteral("toolCallId"), QStringLiteral("t")},
                            {QStringLiteral("name"), QStringLiteral("read")},
                            {QStringLiteral("args"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/w/a.txt")}}},
                            {QStringLiteral("result"), QStringLiteral("file text")},
                            {QStringLiteral("isError"), isError}};
        // The result is dereferenced without a check, so this helper must be called with a phase
        // that gives an event, such as "result".
        return *openClawLiveToolEvent(payload, QStringLiteral("r1"));
    };
    EXPECT_EQ(read("result", false).output, QString());
    EXPECT_EQ(read("result", true).output, QStringLiteral("file text"));
    EXPECT_EQ(read("result", false).preview, QStringLiteral("a.txt"));
    // This differs from a read call stored in a message, where openClawToolCallEvents gives the
    // plain path as the details.
    EXPECT_EQ(read("result", false).details, QStringLiteral("{\n    \"path\": \"/w/a.txt\"\n}"));

    // With no "result" field, the output is taken from "output", and its text parts are joined by
    // a newline.
    const std::optional<BackendToolEvent> array = openClawLiveToolEvent(
        json(R"({"phase":"end","toolCallId":"t","name":"exec","output":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"),
        QStringLiteral("r1"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->output, QStringLiteral("a\nb"));
}
