/*
 * Lets a local model served by a fake Ollama choose which of two connected bots answers a message
 * that names neither. The fixture builds the model on the fake server, waits for its first
 * availability reading and then makes an agent whose services consult it. One test covers a usable
 * and an unusable pick; the other moves the test clock to the choice limit and checks that the
 * next chat's choice goes to another model. Answers are scripted before the agent is made, because
 * making it already sends the model a request.
 */
#include "ManagerAgentTestSupport.h"

#include "BackendSelecting.h"
#include "OllamaLanguageModel.h"

#include "ConversationTestSupport.h"
#include "FakeOllama.h"

namespace nemba::test {
namespace {

struct LocalChoiceCase
{
    const char *name;
    // What the local model answers.
    const char *picked;
    // The bot expected to get the message, which differs from the pick when the pick is not a
    // candidate.
    const char *answering;
    // The text that ends the "on-device finish" entry in the trace.
    const char *span;
};

// Two connected bots and the local model server choosing between them.
class LocalModelFixture : public ManagerAgentFixture
{
protected:
    // Members are destroyed in reverse order, so the model goes before the network manager and the
    // server it uses.
    FakeOllama ollama;
    QNetworkAccessManager network;
    std::unique_ptr<OllamaLanguageModel> model;

    // Both callbacks look up the model when they are called, not here, so makeLocalAgent has to
    // create it before the agent can use them.
    [[nodiscard]] ManagerAgent::Services localServices()
    {
        ManagerAgent::Services services = agentServices();
        services.modelIsAvailable = [this] { return model->availability().isAvailable(); };
        services.makeSelector = [this] { return makeOnDeviceSelector(*model); };
        return services;
    }

    void makeLocalAgent(QList<FakeOllama::Model> models = {{QStringLiteral("llama3.2:1b"), 1'300}})
    {
        ollama.setModels(std::move(models));
        model = std::make_unique<OllamaLanguageModel>(
            OllamaLanguageModel::Options{ollama.url(), {}, [this] { return &network; }, &clock});
        bool read = false;
        // The agent is made only after this first reading has arrived, so its first look at the
        // model does not find the state still unread.
        model->refreshAvailability([&read] { read = true; });
        ASSERT_TRUE(waitUntil([&read] { return read; }));
        agent = ManagerAgent::make(*registry, *store, *center, chatID, true, localServices());
    }

    // The chats that asked the model something (a load asks nothing).
    [[nodiscard]] QList<QJsonObject> questions() const
    {
        QList<QJsonObject> asked;
        for (const QJsonObject &chat : ollama.chats()) {
            if (!chat.value("messages").toArray().isEmpty())
                asked.append(chat);
        }
        return asked;
    }
};

class ManagerAgentOllamaTest : public LocalModelFixture, public ::testing::WithParamInterface<LocalChoiceCase>
{
};

TEST_P(ManagerAgentOllamaTest, AMessageNamingNoBotGoesToTheModelsPick)
{
    const LocalChoiceCase &c = GetParam();
    start();
    // Both bots can answer, so a message sent to the wrong one shows up as a failed check and not
    // as a missing script.
    for (const BackendID &id : {botA, botB})
        backend(id)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Answered"), {}, {}}, {}}};
    ollama.answer(QStringLiteral("Which bot"), QJsonObject{{"backendID", QString::fromLatin1(c.picked)}});
    makeLocalAgent();
    // Typing prewarmed a selector, which loaded the model.
    ASSERT_TRUE(waitUntil([this] { return model->availability().isAvailable() && !ollama.chats().isEmpty(); }));
    // The first request carries no messages: it loads the model and asks nothing, and it came
    // before the send.
    EXPECT_TRUE(ollama.chats().constFirst().value("messages").toArray().isEmpty());

    send(QStringLiteral("Which bot should answer this?"));
    const BackendID answering{QString::fromLatin1(c.answering)};
    // Waiting for the turn to end as well makes the zero count below meaningful, since nothing
    // more is under way for the other bot.
    ASSERT_TRUE(waitUntil([&] { return !backend(answering)->inputs.isEmpty() && !agent->isResponding(); }));
    EXPECT_EQ(backend(answering == botA ? botB : botA)->inputs.size(), 0);
    EXPECT_EQ(traced(QStringLiteral("on-device")),
              (QStringList{QStringLiteral("on-device chat-1"), QStringLiteral("on-device finish ") + c.span}));
    // The request limits backendID to the two candidates, yet the "bot-z" row shows that an answer
    // outside them is still caught and bot-a used.
    const QJsonObject choice = ollama.chats().constLast();
    EXPECT_EQ(choice.value("format").toObject().value("properties").toObject().value("backendID").toObject().value("enum"),
              (QJsonArray{"bot-a", "bot-b"}));
}

INSTANTIATE_TEST_SUITE_P(Picks, ManagerAgentOllamaTest,
                         ::testing::Values(LocalChoiceCase{"second", "bot-b", "bot-b", "1"},
                                           LocalChoiceCase{"notACandidate", "bot-z", "bot-a", "11"}),
                         [](const ::testing::TestParamInfo<LocalChoiceCase> &info) { return std::string(info.param.name); });

TEST_F(LocalModelFixture, ASlowModelsChoiceEndsAfterTwoSecondsAndTheNextChoiceTriesAnotherModel)
{
    using namespace std::chrono_literals;
    start();
    for (const BackendID &id : {botA, botB})
        backend(id)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Answered"), {}, {}}, {}}};
    // The model would pick bot-b, so bot-a answering the first message can only be the fallback,
    // and bot-b answering the second shows that a model chose.
    ollama.answer(QStringLiteral("Which bot"), QJsonObject{{"backendID", "bot-b"}});
    // The smallest model, tried first, takes 20 s to say anything.
    ollama.answerSlowly(QStringLiteral("tiny:1b"), clock, 20s);
    // The larger model is listed first, so that taking tiny:1b (1'000 against 3'000) shows
    // selection by size and not by position.
    makeLocalAgent({{QStringLiteral("small:3b"), 3'000}, {QStringLiteral("tiny:1b"), 1'000}});
    ASSERT_TRUE(waitUntil([this] { return model->availability().isAvailable(); }));
    EXPECT_EQ(model->modelName(), QStringLiteral("tiny:1b"));

    send(QStringLiteral("Which bot should answer this?"));
    // The clock may move only once the question has reached the server; otherwise the advance
    // could pass before the choice began to count.
    ASSERT_TRUE(waitUntil([this] { return questions().size() == 1; }));
    // 100 ms short of the limit neither bot may have the message. The second advance lands exactly
    // on the limit and releases it to bot-a.
    clock.advance(ManagerAgent::choiceLimit - 100ms);
    pumpEvents();
    EXPECT_TRUE(backend(botA)->inputs.isEmpty() && backend(botB)->inputs.isEmpty()) << "the choice is still waited for";
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([this] { return !backend(botA)->inputs.isEmpty() && !agent->isResponding(); }));
    EXPECT_TRUE(backend(botB)->inputs.isEmpty());
    EXPECT_EQ(traced(QStringLiteral("on-device")),
              (QStringList{QStringLiteral("on-device chat-1"), QStringLiteral("on-device finish 11")}));

    // Given up on after the bound, the slow model yields to the one not tried yet.
    ASSERT_TRUE(waitUntil([this] { return model->modelName() == QStringLiteral("small:3b"); }));
    // A new chat, but services on the same model object, which has by now moved on to small:3b.
    agent = ManagerAgent::make(*registry, *store, *center, QStringLiteral("chat-2"), true, localServices());
    // Its prewarm loads the other model.
    ASSERT_TRUE(waitUntil([this] { return model->availability().isAvailable(); }));
    agent->send(QStringLiteral("Which bot takes this one?"), {}, std::nullopt, {});
    ASSERT_TRUE(waitUntil([this] { return !backend(botB)->inputs.isEmpty() && !agent->isResponding(); }));
    EXPECT_EQ(questions().constLast().value("model"), QStringLiteral("small:3b"));
    // One question per chat. Loads are not counted, and the slow model was not asked a second
    // time.
    EXPECT_EQ(questions().size(), 2);
}

} // namespace
} // namespace nemba::test
