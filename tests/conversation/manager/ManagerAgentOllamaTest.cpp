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
    const char *answering;
    const char *span;
};

// Two connected bots and the local model server choosing between them.
class ManagerAgentOllamaTest : public ManagerAgentFixture, public ::testing::WithParamInterface<LocalChoiceCase>
{
protected:
    FakeOllama ollama;
    QNetworkAccessManager network;
    std::unique_ptr<OllamaLanguageModel> model;

    void makeLocalAgent()
    {
        ollama.setModels({{QStringLiteral("llama3.2:1b"), 1'300}});
        model = std::make_unique<OllamaLanguageModel>(
            OllamaLanguageModel::Options{ollama.url(), {}, [this] { return &network; }, &clock});
        bool read = false;
        model->refreshAvailability([&read] { read = true; });
        ASSERT_TRUE(waitUntil([&read] { return read; }));
        ManagerAgent::Services services = agentServices();
        services.modelIsAvailable = [this] { return model->availability().isAvailable(); };
        services.makeSelector = [this] { return makeOnDeviceSelector(*model); };
        agent = ManagerAgent::make(*registry, *store, *center, chatID, true, services);
    }
};

TEST_P(ManagerAgentOllamaTest, AMessageNamingNoBotGoesToTheModelsPick)
{
    const LocalChoiceCase &c = GetParam();
    start();
    for (const BackendID &id : {botA, botB})
        backend(id)->turns = {ScriptedBackend::Turn{{}, BackendResult{QStringLiteral("Answered"), {}, {}}, {}}};
    ollama.answer(QStringLiteral("Which bot"), QJsonObject{{"backendID", QString::fromLatin1(c.picked)}});
    makeLocalAgent();
    // Typing prewarmed a selector, which loaded the model.
    ASSERT_TRUE(waitUntil([this] { return model->availability().isAvailable() && !ollama.chats().isEmpty(); }));
    EXPECT_TRUE(ollama.chats().constFirst().value("messages").toArray().isEmpty());

    send(QStringLiteral("Which bot should answer this?"));
    const BackendID answering{QString::fromLatin1(c.answering)};
    ASSERT_TRUE(waitUntil([&] { return !backend(answering)->inputs.isEmpty() && !agent->isResponding(); }));
    EXPECT_EQ(backend(answering == botA ? botB : botA)->inputs.size(), 0);
    EXPECT_EQ(traced(QStringLiteral("on-device")),
              (QStringList{QStringLiteral("on-device chat-1"), QStringLiteral("on-device finish ") + c.span}));
    const QJsonObject choice = ollama.chats().constLast();
    EXPECT_EQ(choice.value("format").toObject().value("properties").toObject().value("backendID").toObject().value("enum"),
              (QJsonArray{"bot-a", "bot-b"}));
}

INSTANTIATE_TEST_SUITE_P(Picks, ManagerAgentOllamaTest,
                         ::testing::Values(LocalChoiceCase{"second", "bot-b", "bot-b", "1"},
                                           LocalChoiceCase{"notACandidate", "bot-z", "bot-a", "11"}),
                         [](const ::testing::TestParamInfo<LocalChoiceCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace nemba::test
