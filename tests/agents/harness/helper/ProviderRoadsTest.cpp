// The helper program against each model provider's own API, through the
// back end the app uses: each fake sends only what its API documents, at a
// model's pace.
#include "RunningHelper.h"

#include "FakeAnthropic.h"
#include "FakeHttpPlainResponses.h"
#include "FakeOllama.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// One provider's fake and what the helper is set up with to reach it.
class ProviderRoad
{
public:
    virtual ~ProviderRoad() = default;

    [[nodiscard]] virtual QString provider() const = 0;
    [[nodiscard]] virtual QString model() const = 0;
    [[nodiscard]] virtual RunningHelper::Setup setup() const = 0;
    [[nodiscard]] virtual FakeHttpServer &server() = 0;
    [[nodiscard]] virtual QList<QJsonObject> requests() const = 0;
    // The Base64 data of the images in a request's last message.
    [[nodiscard]] virtual QStringList images(const QJsonObject &request) const = 0;
    [[nodiscard]] virtual bool asksToThink(const QJsonObject &request) const = 0;
    // Makes the provider refuse the helper (a wrong key; for a local server, none there).
    virtual void spoil(RunningHelper::Setup &setup) = 0;
    // What the bot then says, in part.
    [[nodiscard]] virtual QString spoiledSentence() const = 0;
    [[nodiscard]] virtual QString missingModelSentence(const QString &model) const = 0;

    FakeModelScript script;
};

class AnthropicRoad final : public ProviderRoad
{
public:
    AnthropicRoad() { fake.script = &script; }

    QString provider() const override { return QStringLiteral("anthropic"); }
    QString model() const override { return QStringLiteral("claude-haiku-4-5"); }
    RunningHelper::Setup setup() const override
    {
        RunningHelper::Setup setup;
        setup.model = QStringLiteral("anthropic/claude-haiku-4-5");
        setup.installs = {{"anthropic", QJsonObject{{"name", "Anthropic"}, {"baseURL", fake.url().toString()}}}};
        setup.keys = {{"anthropic", "sk-ant-good"}};
        return setup;
    }
    FakeHttpServer &server() override { return fake.server(); }
    QList<QJsonObject> requests() const override { return fake.requests(); }
    QStringList images(const QJsonObject &request) const override
    {
        QStringList data;
        for (const QJsonValue &part : request.value("messages").toArray().last().toObject().value("content").toArray()) {
            if (part.toObject().value("type") == QLatin1String("image"))
                data.append(part.toObject().value("source").toObject().value("data").toString());
        }
        return data;
    }
    bool asksToThink(const QJsonObject &request) const override
    {
        return request.value("thinking").toObject().value("type") == QLatin1String("enabled");
    }
    void spoil(RunningHelper::Setup &setup) override { setup.keys = {{"anthropic", "sk-ant-revoked"}}; }
    QString spoiledSentence() const override { return QStringLiteral("Anthropic refused the API key"); }
    QString missingModelSentence(const QString &model) const override
    {
        return QStringLiteral("Anthropic has no model named “%1”").arg(model);
    }

    mutable FakeAnthropic fake{QStringLiteral("sk-ant-good")};
};

class OpenAIRoad final : public ProviderRoad
{
public:
    OpenAIRoad()
    {
        responses.script = &script;
        responses.models = {QStringLiteral("gpt-5.6-luna")};
    }

    QString provider() const override { return QStringLiteral("openai"); }
    QString model() const override { return QStringLiteral("gpt-5.6-luna"); }
    RunningHelper::Setup setup() const override
    {
        RunningHelper::Setup setup;
        setup.model = QStringLiteral("openai/gpt-5.6-luna");
        setup.installs = {{"openai", QJsonObject{{"name", "OpenAI"}, {"baseURL", fakeServer.url().toString()},
                                                 {"authentication", "apiKey"}}}};
        setup.keys = {{"openai", "sk-oa-good"}};
        return setup;
    }
    FakeHttpServer &server() override { return fakeServer; }
    QList<QJsonObject> requests() const override
    {
        QList<QJsonObject> bodies;
        for (const FakeHttpRequest &request : fakeServer.requests()) {
            if (request.path() == "/v1/responses")
                bodies.append(QJsonDocument::fromJson(request.body).object());
        }
        return bodies;
    }
    QStringList images(const QJsonObject &request) const override
    {
        QStringList data;
        for (const QJsonValue &part : request.value("input").toArray().last().toObject().value("content").toArray()) {
            const QString url = part.toObject().value("image_url").toString();
            if (part.toObject().value("type") == QLatin1String("input_image"))
                data.append(url.mid(url.indexOf(QLatin1Char(',')) + 1));
        }
        return data;
    }
    bool asksToThink(const QJsonObject &request) const override
    {
        return request.value("reasoning").toObject().value("effort").isString();
    }
    void spoil(RunningHelper::Setup &setup) override { setup.keys = {{"openai", "sk-oa-revoked"}}; }
    QString spoiledSentence() const override { return QStringLiteral("OpenAI refused the API key"); }
    QString missingModelSentence(const QString &model) const override
    {
        return QStringLiteral("OpenAI has no model named “%1”").arg(model);
    }

    FakeHttpServer fakeServer;
    FakeHttpPlainResponses responses{fakeServer, QStringLiteral("sk-oa-good")};
};

class OllamaRoad final : public ProviderRoad
{
public:
    OllamaRoad()
    {
        ollama.setModels({{QStringLiteral("qwen3.5:9b"), 6'600'000'000}});
        ollama.setScript(&script);
    }

    QString provider() const override { return QStringLiteral("ollama"); }
    QString model() const override { return QStringLiteral("qwen3.5:9b"); }
    RunningHelper::Setup setup() const override
    {
        RunningHelper::Setup setup;
        setup.model = QStringLiteral("ollama/qwen3.5:9b");
        setup.installs = {{"ollama", QJsonObject{{"name", "Local"}, {"baseURL", ollama.url().toString()}}}};
        setup.ollamaModels = {QStringLiteral("qwen3.5:9b")};
        return setup;
    }
    FakeHttpServer &server() override { return ollama.server(); }
    QList<QJsonObject> requests() const override { return ollama.chats(); }
    QStringList images(const QJsonObject &request) const override
    {
        QStringList data;
        for (const QJsonValue &image : request.value("messages").toArray().last().toObject().value("images").toArray())
            data.append(image.toString());
        return data;
    }
    bool asksToThink(const QJsonObject &request) const override { return request.value("think") == true; }
    void spoil(RunningHelper::Setup &setup) override
    {
        // A port nothing listens on: the server is not running.
        setup.installs = {{"ollama", QJsonObject{{"name", "Local"}, {"baseURL", "http://127.0.0.1:9"}}}};
    }
    QString spoiledSentence() const override { return QStringLiteral("Ollama is not running at http://127.0.0.1:9"); }
    QString missingModelSentence(const QString &model) const override
    {
        return QStringLiteral("Ollama has no model “%1”. Download it with “ollama pull %1”").arg(model);
    }

    mutable FakeOllama ollama;
};

struct RoadCase
{
    const char *name;
    std::function<std::unique_ptr<ProviderRoad>()> make;
};

class ProviderRoadTest : public ::testing::TestWithParam<RoadCase>
{
protected:
    ProviderRoadTest()
        : road(GetParam().make())
    {
    }

    // Starts a helper over the road as set up, or as `adjust` changes it.
    RunningHelper &startHelper(const std::function<void(RunningHelper::Setup &)> &adjust = {})
    {
        RunningHelper::Setup setup = road->setup();
        if (adjust)
            adjust(setup);
        helper = std::make_unique<RunningHelper>(folder.path(), setup);
        EXPECT_TRUE(helper->start());
        session = runSync(helper->backend().createSession(QStringLiteral("Chat"), std::nullopt)).id;
        return *helper;
    }

    FakeModelScript &script() { return road->script; }

    [[nodiscard]] QList<ConversationTurn<BackendFile>> history()
    {
        return runSync(helper->backend().history(session));
    }

    static BackendInput says(const QString &text)
    {
        BackendInput input;
        input.text = text;
        return input;
    }

    QTemporaryDir folder;
    std::unique_ptr<ProviderRoad> road;
    std::unique_ptr<RunningHelper> helper;
    QString session;
};

} // namespace

TEST_P(ProviderRoadTest, TheReplyStreamsAsTheModelWritesItAndIsKept)
{
    // Quotes, line ends, a backslash and text past ASCII reach the app and the chat as written.
    script().reply = QStringLiteral("Rain by noon, then “sun”:\n\"dry\" \\ 25 °C 🌤.");
    script().holdAfter = 2;
    startHelper();
    WatchedTurn turn(helper->backend(), session, says(QStringLiteral("What is the weather?")));
    // The app has the first pieces while the model is still writing the rest.
    ASSERT_TRUE(waitUntil([&] { return turn.streamedText() == QStringLiteral("Rain by "); }));
    EXPECT_EQ(script().waiting(), 1);
    EXPECT_FALSE(turn.isDone());
    script().release();
    const BackendResult result = turn.result();
    EXPECT_EQ(result.text, script().reply);
    EXPECT_FALSE(result.reportedFailure) << result.reportedFailure->toStdString();

    bool usage = false;
    for (const BackendUpdate &update : turn.updates()) {
        if (const BackendModelCall *call = update.asModelCall(); call && call->phase.asCompleted()) {
            EXPECT_EQ(call->provider, road->provider());
            EXPECT_EQ(call->model, road->model());
            usage = call->phase.asCompleted()->usage.has_value();
        }
    }
    EXPECT_TRUE(usage);

    const QList<QJsonObject> requests = road->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().value("model").toString(), road->model());
    EXPECT_FALSE(road->asksToThink(requests.first()));

    // The next turn sends the chat so far; a new helper still has it.
    script().holdAfter = -1;
    (void)WatchedTurn(helper->backend(), session, says(QStringLiteral("And tomorrow?"))).result();
    const QString second = QString::fromUtf8(QJsonDocument(road->requests().last()).toJson());
    EXPECT_TRUE(second.contains(QStringLiteral("Rain by noon, then “sun”:")));
    ASSERT_TRUE(helper->stop());
    ASSERT_TRUE(helper->start());
    const QList<ConversationTurn<BackendFile>> turns = history();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns.at(0).request, QStringLiteral("What is the weather?"));
    EXPECT_EQ(turns.at(0).text, script().reply);
    EXPECT_EQ(turns.at(1).request, QStringLiteral("And tomorrow?"));
}

TEST_P(ProviderRoadTest, AnEffortMakesTheModelThinkAndTheThinkingShows)
{
    script().thinking = QStringLiteral("The user wants a “forecast”:\n\t\"today\" \\ é.");
    startHelper();
    BackendInput input = says(QStringLiteral("Think first: rain or sun?"));
    input.configuration.reasoningEffort = BackendOverrideChange::set(QStringLiteral("high"));
    WatchedTurn turn(helper->backend(), session, input);
    const BackendResult result = turn.result();
    EXPECT_EQ(result.text, script().reply);
    EXPECT_EQ(turn.thinking(), QStringList{script().thinking});
    ASSERT_EQ(road->requests().size(), 1);
    EXPECT_TRUE(road->asksToThink(road->requests().first()));
}

TEST_P(ProviderRoadTest, AnImageReachesTheModelAndStaysWithTheChat)
{
    startHelper();
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    BackendInput input = says(QStringLiteral("What is in this picture?"));
    input.attachments = {BackendAttachment{QStringLiteral("a1"), QStringLiteral("image/png"), QStringLiteral("dot.png"),
                                           BackendAttachment::Delivery::inline_(png)}};
    const BackendResult result = WatchedTurn(helper->backend(), session, input).result();
    EXPECT_FALSE(result.reportedFailure);
    ASSERT_EQ(road->requests().size(), 1);
    EXPECT_EQ(road->images(road->requests().first()), QStringList{QString::fromLatin1(png.toBase64())});
    EXPECT_TRUE(QJsonDocument(road->requests().first()).toJson().contains("What is in this picture?"));
}

TEST_P(ProviderRoadTest, ARefusalOrAMissingModelIsSaidInWords)
{
    startHelper([this](RunningHelper::Setup &setup) { road->spoil(setup); });
    BackendResult result = WatchedTurn(helper->backend(), session, says(QStringLiteral("Hello?"))).result();
    ASSERT_TRUE(result.reportedFailure);
    EXPECT_TRUE(result.reportedFailure->startsWith(road->spoiledSentence())) << result.reportedFailure->toStdString();
    EXPECT_TRUE(result.text.isEmpty());

    helper.reset();
    const QString missing = road->provider() + QStringLiteral("/") + QStringLiteral("no-such-model");
    startHelper([&](RunningHelper::Setup &setup) { setup.model = missing; });
    result = WatchedTurn(helper->backend(), session, says(QStringLiteral("Hello?"))).result();
    ASSERT_TRUE(result.reportedFailure);
    EXPECT_TRUE(result.reportedFailure->startsWith(road->missingModelSentence(QStringLiteral("no-such-model"))))
        << result.reportedFailure->toStdString();
    // The question stays in the chat, to be asked again.
    ASSERT_EQ(history().size(), 1);
    EXPECT_EQ(history().first().request, QStringLiteral("Hello?"));
}

TEST_P(ProviderRoadTest, AConnectionCutMidReplyKeepsWhatCame)
{
    script().reply = QStringLiteral("One, two, three, four.");
    script().dropAfter = 2;
    startHelper();
    const BackendResult result = WatchedTurn(helper->backend(), session, says(QStringLiteral("Count."))).result();
    EXPECT_EQ(result.text, QStringLiteral("One, two"));
    ASSERT_TRUE(result.reportedFailure);
    EXPECT_TRUE(result.reportedFailure->contains(QStringLiteral("broke off before the reply was complete")))
        << result.reportedFailure->toStdString();
    EXPECT_EQ(history().value(0).text, QStringLiteral("One, two"));
}

TEST_P(ProviderRoadTest, CancelStopsTheModelAtOnceAndKeepsTheText)
{
    script().reply = QStringLiteral("A long story about a lighthouse keeper.");
    script().holdAfter = 1;
    startHelper();
    WatchedTurn turn(helper->backend(), session, says(QStringLiteral("Tell me a story.")));
    ASSERT_TRUE(waitUntil([&] { return !turn.streamedText().isEmpty() && script().waiting() == 1; }));
    ASSERT_EQ(road->server().connectionCount(), 1);
    runSync(helper->backend().cancel(session));
    // The provider's request is dropped while the model would still be writing.
    ASSERT_TRUE(waitUntil([&] { return road->server().connectionCount() == 0; }));
    const BackendResult result = turn.result();
    EXPECT_EQ(result.text, QStringLiteral("A lo"));
    EXPECT_FALSE(result.reportedFailure);
    EXPECT_EQ(history().value(0).text, QStringLiteral("A lo"));
    script().release();
}

INSTANTIATE_TEST_SUITE_P(
    Providers, ProviderRoadTest,
    ::testing::Values(RoadCase{"Anthropic", [] { return std::unique_ptr<ProviderRoad>(new AnthropicRoad); }},
                      RoadCase{"OpenAI", [] { return std::unique_ptr<ProviderRoad>(new OpenAIRoad); }},
                      RoadCase{"Ollama", [] { return std::unique_ptr<ProviderRoad>(new OllamaRoad); }}),
    [](const ::testing::TestParamInfo<RoadCase> &info) { return std::string(info.param.name); });
