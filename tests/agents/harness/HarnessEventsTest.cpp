#include "HarnessEvents.h"

#include "BackendInteractionKind.h"
#include "BackendQuestionInteraction.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Plays events through one turn's state and tells what each update was.
struct Turn
{
    HarnessStreamState state;
    NembaConfigurationAcceptance acceptance;
    BackendInput input;
    QList<BackendUpdate> updates;

    Turn() { state.reasoning.turnID = QStringLiteral("T"); }

    void play(const char *name, const char *payload = "{}")
    {
        const BackendUpdateSink sink = [this](BackendUpdate update) -> QCoro::Task<> {
            updates.append(std::move(update));
            co_return;
        };
        runSync(applyHarnessEvent(QString::fromLatin1(name), object(payload), state, acceptance, input, sink));
    }

    [[nodiscard]] QStringList kinds() const
    {
        QStringList names;
        for (const BackendUpdate &update : updates) {
            switch (update.kind()) {
            case BackendUpdate::Kind::delta:
                names.append(QStringLiteral("delta ") + *update.asDelta());
                break;
            case BackendUpdate::Kind::tool:
                names.append(QStringLiteral("tool ") + update.asTool()->id);
                break;
            case BackendUpdate::Kind::media:
                names.append(QStringLiteral("media ") + update.asMedia()->id);
                break;
            case BackendUpdate::Kind::interaction:
                names.append(QStringLiteral("interaction ") + update.asInteraction()->id);
                break;
            case BackendUpdate::Kind::modelCall:
                names.append(QStringLiteral("modelCall"));
                break;
            case BackendUpdate::Kind::sessionConfiguration:
                names.append(QStringLiteral("configuration ")
                             + update.asSessionConfiguration()->model.value().value_or(QString()));
                break;
            case BackendUpdate::Kind::configurationAccepted:
                names.append(QStringLiteral("accepted"));
                break;
            case BackendUpdate::Kind::answer:
                names.append(QStringLiteral("answer"));
                break;
            case BackendUpdate::Kind::queued:
                names.append(QStringLiteral("queued"));
                break;
            }
        }
        return names;
    }
};

} // namespace

TEST(HarnessEvents, ReasoningDeltasAndToolsInOrder)
{
    Turn turn;
    turn.play("assistant.reasoning.delta", R"({"delta":"Let me "})");
    turn.play("assistant.reasoning.delta", R"({"delta":"  "})");
    turn.play("assistant.reasoning.delta", R"({"delta":"think."})");
    turn.play("tool.started", R"({"tool_name":"search","tool_call_id":"c1","args":{"query":"tides"}})");
    turn.play("assistant.reasoning.delta", R"({"delta":"  \n"})");
    turn.play("assistant.delta", R"({"delta":" \n "})");
    turn.play("assistant.reasoning.delta", R"({"delta":"More."})");
    turn.play("assistant.delta", R"({"delta":"Hi"})");
    turn.play("tool.completed", R"({"tool_call_id":"c1","tool_name":"search","preview":"high at noon"})");
    turn.play("assistant.completed", R"({"content":"  "})");

    EXPECT_EQ(turn.kinds(), (QStringList{"tool T.thinking:1", "tool c1", "tool T.thinking:2", "delta Hi", "tool c1"}));
    const BackendToolEvent &thinking = *turn.updates.at(0).asTool();
    EXPECT_EQ(thinking.name, QStringLiteral("_thinking"));
    EXPECT_EQ(thinking.preview, QStringLiteral("Let me   think."));
    EXPECT_EQ(thinking.status, BackendToolStatus::thinking);
    EXPECT_EQ(turn.updates.at(1).asTool()->preview, QStringLiteral("tides"));
    EXPECT_EQ(turn.updates.at(4).asTool()->output, QStringLiteral("high at noon"));
    EXPECT_EQ(turn.updates.at(4).asTool()->status, BackendToolStatus::complete);
    EXPECT_EQ(turn.state.streamedText, QStringLiteral("Hi"));
    EXPECT_TRUE(turn.state.completedText.isEmpty());
}

TEST(HarnessEvents, AcceptanceIsClaimedOnceByTheFirstTurnEvent)
{
    Turn changed;
    changed.input.configuration.model = BackendOverrideChange::inherit();
    changed.play("interaction.raised", R"({"id":"i1","status":"pending","kind":"question"})");
    changed.play("error", R"({"message":"x"})");
    changed.play("assistant.delta", R"({"delta":"a"})");
    changed.play("assistant.delta", R"({"delta":"b"})");
    EXPECT_EQ(changed.kinds(), (QStringList{"interaction i1", "accepted", "delta a", "delta b"}));

    Turn unchanged;
    unchanged.play("assistant.delta", R"({"delta":"a"})");
    EXPECT_EQ(unchanged.kinds(), QStringList{"delta a"});
    EXPECT_TRUE(unchanged.acceptance.isClaimed());
}

TEST(HarnessEvents, ModelCallsReportTheSessionModel)
{
    Turn plain;
    plain.play("model.started", R"({"provider":"anthropic","model":"m1"})");
    plain.play("model.started", R"({"model":"m1"})");
    plain.play("model.completed", R"({"model":"m1","stop_reason":"end","usage":{"input_tokens":0,"total_tokens":0}})");
    plain.play("model.completed", R"({"usage":{"output_tokens":4,"total_tokens":9},"response_model":"m1-2024"})");
    EXPECT_EQ(plain.kinds(), (QStringList{"configuration anthropic/m1", "modelCall", "modelCall", "modelCall", "modelCall"}));
    const BackendModelCall::Phase::Completed *zero = plain.updates.at(3).asModelCall()->phase.asCompleted();
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->stopReason, QStringLiteral("end"));
    EXPECT_FALSE(zero->usage);
    const BackendModelCall &last = *plain.updates.at(4).asModelCall();
    ASSERT_TRUE(last.phase.asCompleted()->usage);
    EXPECT_EQ(last.phase.asCompleted()->usage->outputTokens, 4);
    EXPECT_EQ(last.phase.asCompleted()->usage->totalTokens, 9);
    EXPECT_EQ(last.responseModel, QStringLiteral("m1-2024"));

    Turn asked;
    asked.input.configuration.model = BackendOverrideChange::set(QStringLiteral("openai/gpt"));
    asked.play("model.started", R"({"provider":"anthropic","model":"m1"})");
    EXPECT_EQ(asked.kinds(), (QStringList{"accepted", "configuration openai/gpt", "modelCall"}));
}

TEST(HarnessEvents, ToolEventPreviews)
{
    struct Case
    {
        const char *event;
        const char *payload;
        const char *id;
        const char *name;
        const char *preview;
        const char *output;
    };
    const QList<Case> cases{
        {"tool.started", "{}", "Tool", "Tool", "", ""},
        {"tool.started", R"({"tool_name":"memory_write","args":{"text":"likes tea"}})", "memory_write", "memory_write", "likes tea", ""},
        {"tool.started", R"({"tool_name":"memory_write"})", "memory_write", "memory_write", "Updating…", ""},
        {"tool.progress", R"({"tool_name":"current_location","args":{"q":1}})", "current_location", "current_location",
         "Finding this computer’s location…", ""},
        {"tool.started", R"({"tool_name":"shell","args":"ls -la"})", "shell", "shell", "ls -la", ""},
        {"tool.completed", R"({"tool_name":"t","preview":{"content":[{"type":"text","text":"done"}],"details":{}}})", "t", "t", "", "done"},
        {"tool.failed", R"({"tool_name":"t","preview":{"content":[{"text":"a"},{"type":"image","text":"b"}],"details":{"code":2}}})",
         "t", "t", "", "a\nb\n{\n    \"code\": 2\n}"},
        {"tool.completed", R"({"tool_name":"t","preview":"plain"})", "t", "t", "", "plain"},
    };
    for (const Case &c : cases) {
        const BackendToolEvent event = harnessToolEvent(QString::fromLatin1(c.event), object(c.payload));
        EXPECT_EQ(event.id, QString::fromUtf8(c.id)) << c.payload;
        EXPECT_EQ(event.name, QString::fromUtf8(c.name)) << c.payload;
        EXPECT_EQ(event.preview, QString::fromUtf8(c.preview)) << c.payload;
        EXPECT_EQ(event.output, QString::fromUtf8(c.output)) << c.payload;
    }
    EXPECT_TRUE(harnessToolEvent("tool.progress", object(R"({"tool_name":"current_location"})")).details.isEmpty());
}

TEST(HarnessEvents, FilesErrorsAndUnknownEvents)
{
    Turn turn;
    turn.play("assistant.reasoning.delta", R"({"delta":"hm"})");
    turn.play("file.published", R"({"file_id":"f1","mime_type":"image/png","name":"a.png"})");
    turn.play("file.published", R"({"file_id":"f2","mime_type":"application/pdf"})");
    turn.play("file.published", R"({"file_id":"f3"})");
    turn.play("mystery", R"({"delta":"x"})");
    turn.play("error", R"({"message":"boom"})");
    EXPECT_EQ(turn.state.errorMessage, QStringLiteral("boom"));
    turn.play("error", R"({"code":1})");
    EXPECT_FALSE(turn.state.errorMessage);
    EXPECT_EQ(turn.kinds(), (QStringList{"tool T.thinking:1", "media f1", "media f2"}));
    EXPECT_EQ(turn.updates.at(1).asMedia()->kind, BackendFile::Kind::image);
    EXPECT_EQ(turn.updates.at(1).asMedia()->content.handle()->rawValue, QStringLiteral("f1"));
    EXPECT_EQ(turn.updates.at(2).asMedia()->kind, BackendFile::Kind::file);
}

TEST(HarnessEvents, InteractionRecords)
{
    const std::optional<BackendInteraction> question = harnessInteraction(object(R"({
        "id":"i1","status":"pending","kind":"question","turn_id":"t1","created_at":1700000000,
        "questions":[
            {"id":"q1","question":"Colour?","header":"Pick","choices":[{"label":"Red"},{"id":"b","label":"Blue","description":"sea"},{"id":"x"}],"multi_select":true},
            {"id":"q2","question":"Why?","allow_other":false},
            {"id":"q1","question":"Again?"}],
        "answers":{"q1":"Red","q2":["a","b"],"q3":4}})"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->sourceTurnID, QStringLiteral("t1"));
    ASSERT_TRUE(question->createdAt);
    const BackendQuestionInteraction *asked = question->kind.asQuestion();
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->questions().size(), 2);
    const BackendQuestion &first = asked->questions().at(0);
    EXPECT_EQ(first.header, QStringLiteral("Pick"));
    EXPECT_TRUE(first.allowsMultiple);
    EXPECT_TRUE(first.allowsOther);
    ASSERT_EQ(first.choices.size(), 2);
    EXPECT_EQ(first.choices.at(0).id, QStringLiteral("Red"));
    EXPECT_EQ(first.choices.at(1).description, QStringLiteral("sea"));
    EXPECT_FALSE(asked->questions().at(1).allowsOther);
    ASSERT_TRUE(question->resolution && question->resolution->asQuestion());
    EXPECT_EQ(question->resolution->asQuestion()->answers,
              (BackendQuestionAnswers{{"q1", {"Red"}}, {"q2", {"a", "b"}}}));

    const std::optional<BackendInteraction> broken = harnessInteraction(object(
        R"({"id":"i2","status":"resolved","kind":"question","questions":[{"id":"q1","question":"A?"},{"id":"q2"}]})"));
    ASSERT_TRUE(broken);
    ASSERT_TRUE(broken->kind.asUnsupported());
    EXPECT_EQ(broken->kind.asUnsupported()->name, QStringLiteral("question"));
    EXPECT_FALSE(broken->resolution);

    EXPECT_FALSE(harnessInteraction(object(R"({"id":"i3","status":"waiting"})")));
    EXPECT_FALSE(harnessInteraction(object(R"({"id":"  ","status":"pending"})")));
}
