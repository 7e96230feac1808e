#include "BackendSelecting.h"
#include "ChatTitle.h"
#include "OllamaLanguageModel.h"

#include "FakeOllama.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

using Reason = LanguageModelAvailability::UnavailableReason;

QJsonObject tagsEntry(const char *name, qint64 size, const char *family = "llama")
{
    return QJsonObject{{"name", name}, {"size", size}, {"details", QJsonObject{{"family", family}}}};
}

TEST(OllamaLanguageModelTest, PicksTheNamedModelElseTheSmallestThatIsNotForEmbeddings)
{
    const QJsonArray models{tagsEntry("qwen3:8b", 5'000), tagsEntry("nomic-embed-text:latest", 300),
                            tagsEntry("tiny:1b", 900, "bert-embed"), tagsEntry("llama3.2:1b", 1'300),
                            tagsEntry("gemma3:latest", 3'300)};
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, {}), QStringLiteral("llama3.2:1b"));
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("gemma3")), QStringLiteral("gemma3:latest"));
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("qwen3:8b")), QStringLiteral("qwen3:8b"));
    // A named model that is not installed is no model at all.
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("mistral")), QString());
    EXPECT_EQ(OllamaLanguageModel::pickModel(QJsonArray{tagsEntry("nomic-embed-text", 300)}, {}), QString());
}

TEST(OllamaLanguageModelTest, FindsTheServerAsTheLocalSetupDoes)
{
    const QByteArray kept = qgetenv("OLLAMA_HOST");
    const std::pair<const char *, const char *> cases[] = {
        {"", "http://127.0.0.1:11434"},
        {"0.0.0.0", "http://127.0.0.1:11434"},
        {"192.168.1.4:8080", "http://192.168.1.4:8080"},
        {"https://models.example", "https://models.example:443"},
        {"http://localhost:11500/", "http://localhost:11500/"},
    };
    for (const auto &[host, url] : cases) {
        qputenv("OLLAMA_HOST", host);
        EXPECT_EQ(OllamaLanguageModel::addressFromEnvironment(), QUrl(QString::fromLatin1(url))) << host;
    }
    qputenv("OLLAMA_HOST", kept);
}

TEST(OllamaLanguageModelTest, TheFormatIsAnObjectWithTheAllowedValuesAsAnEnum)
{
    GenerationSchema::Property id;
    id.name = QStringLiteral("backendID");
    id.description = QStringLiteral("Choose.");
    id.allowedValues = {QStringLiteral("bot-a"), QStringLiteral("bot-b")};
    GenerationSchema::Property note;
    note.name = QStringLiteral("note");
    const QJsonObject format = OllamaLanguageModel::formatSchema(GenerationSchema{QStringLiteral("Pick one."), {id, note}, {}});
    EXPECT_EQ(format.value("type"), QStringLiteral("object"));
    EXPECT_EQ(format.value("description"), QStringLiteral("Pick one."));
    EXPECT_EQ(format.value("required").toArray(), (QJsonArray{"backendID", "note"}));
    const QJsonObject properties = format.value("properties").toObject();
    EXPECT_EQ(properties.value("backendID").toObject(),
              (QJsonObject{{"type", "string"}, {"description", "Choose."}, {"enum", QJsonArray{"bot-a", "bot-b"}}}));
    EXPECT_EQ(properties.value("note").toObject(), (QJsonObject{{"type", "string"}}));
}

class OllamaModelFixture : public ::testing::Test
{
protected:
    FakeOllama ollama;
    ManualClock clock;
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QString named;

    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> model(const QUrl &url)
    {
        return std::make_unique<OllamaLanguageModel>(OllamaLanguageModel::Options{
            url, [this] { return named; }, [this] { return network.get(); }, &clock});
    }

    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> readModel(const QUrl &url)
    {
        std::unique_ptr<OllamaLanguageModel> made = model(url);
        bool read = false;
        made->refreshAvailability([&read] { read = true; });
        EXPECT_TRUE(waitUntil([&read] { return read; }));
        return made;
    }

    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> readyModel()
    {
        ollama.setModels({{QStringLiteral("llama3.2:1b"), 1'300}});
        return readModel(ollama.url());
    }
};

struct AvailabilityCase
{
    const char *name;
    QList<FakeOllama::Model> models;
    bool reachable = true;
    bool loading = false;
    std::optional<Reason> reason;
    const char *status;
};

class OllamaAvailabilityTest : public OllamaModelFixture, public ::testing::WithParamInterface<AvailabilityCase>
{
};

TEST_P(OllamaAvailabilityTest, MapsTheServersStateToTheStatusRow)
{
    const AvailabilityCase &c = GetParam();
    ollama.setModels(c.models);
    std::unique_ptr<OllamaLanguageModel> made
        = readModel(c.reachable ? ollama.url() : QUrl(QStringLiteral("http://127.0.0.1:9")));
    std::unique_ptr<LanguageModelSession> session;
    if (c.loading) {
        ollama.holdLoads();
        session = made->makeSession(QStringLiteral("Be brief."));
        session->prewarm();
        ASSERT_TRUE(ollama.server().waitForRequests(2));
    }
    EXPECT_EQ(made->availability().unavailableReason, c.reason);
    EXPECT_EQ(onDeviceModelStatusText(made->availability()), QString::fromLatin1(c.status));
    if (c.loading) {
        ollama.releaseLoads();
        EXPECT_TRUE(waitUntil([&made] { return made->availability().isAvailable(); }));
        EXPECT_EQ(ollama.chats().constLast().value("keep_alive"), QStringLiteral("10m"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, OllamaAvailabilityTest,
    ::testing::Values(
        AvailabilityCase{"unreachable", {}, false, false, Reason::deviceNotEligible, "Not supported"},
        AvailabilityCase{"noModel", {}, true, false, Reason::appleIntelligenceNotEnabled, "Off"},
        AvailabilityCase{"onlyEmbeddings", {{QStringLiteral("nomic-embed-text"), 300, QStringLiteral("nomic-bert")}},
                         true, false, Reason::appleIntelligenceNotEnabled, "Off"},
        AvailabilityCase{"loading", {{QStringLiteral("llama3.2:1b"), 1'300}}, true, true, Reason::modelNotReady,
                         "Getting ready"},
        AvailabilityCase{"on", {{QStringLiteral("llama3.2:1b"), 1'300}}, true, false, std::nullopt, "On"}),
    [](const ::testing::TestParamInfo<AvailabilityCase> &info) { return std::string(info.param.name); });

TEST_F(OllamaModelFixture, TheListIsReadAgainAtMostOnceAMinute)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    const auto listReads = [this] { return ollama.server().requestLines().count("GET /api/tags"); };
    ASSERT_EQ(listReads(), 1);
    ollama.setModels({});
    (void)made->availability();
    clock.advance(std::chrono::seconds(59));
    (void)made->availability();
    pumpEvents();
    EXPECT_EQ(listReads(), 1);
    EXPECT_TRUE(made->availability().isAvailable());
    clock.advance(std::chrono::seconds(1));
    (void)made->availability();
    ASSERT_TRUE(waitUntil([&] { return !made->availability().isAvailable(); }));
    EXPECT_EQ(listReads(), 2);
    EXPECT_EQ(made->availability().unavailableReason, Reason::appleIntelligenceNotEnabled);
}

TEST_F(OllamaModelFixture, ASnapshotArrivesWheneverAPropertyBecomesReadable)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    ollama.answer(QStringLiteral("weather"), QJsonObject{{"city", "Lyon"}, {"sky", "clear \"and\" warm"}});
    GenerationSchema::Property city;
    city.name = QStringLiteral("city");
    GenerationSchema::Property sky;
    sky.name = QStringLiteral("sky");
    const GenerationSchema schema{QStringLiteral("The weather."), {city, sky}, {}};
    const std::unique_ptr<LanguageModelSession> session = made->makeSession(QStringLiteral("Report the weather."));
    const Channel<QJsonObject> stream = session->streamResponse(QStringLiteral("The weather now"), schema, true);
    QList<QJsonObject> snapshots;
    runSync([&]() -> QCoro::Task<void> {
        while (std::optional<QJsonObject> snapshot = co_await stream.next())
            snapshots.append(*snapshot);
    }());
    EXPECT_EQ(snapshots, (QList<QJsonObject>{QJsonObject{{"city", "Lyon"}},
                                             QJsonObject{{"city", "Lyon"}, {"sky", "clear \"and\" warm"}}}));

    const QJsonObject body = ollama.chats().constLast();
    EXPECT_EQ(body.value("model"), QStringLiteral("llama3.2:1b"));
    EXPECT_EQ(body.value("stream"), true);
    EXPECT_EQ(body.value("format").toObject(), OllamaLanguageModel::formatSchema(schema));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0).toObject(), (QJsonObject{{"role", "system"}, {"content", "Report the weather."}}));
    EXPECT_EQ(messages.at(1).toObject().value("content"),
              QStringLiteral("The weather now") + OllamaLanguageModel::schemaPromptText(schema));
}

TEST_F(OllamaModelFixture, TheSelectorTakesTheModelsPickAndAFailureIsNoChoice)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    const QList<BackendCandidate> candidates{
        BackendCandidate{BackendID{QStringLiteral("bot-a")}, QStringLiteral("Ada"), QStringLiteral("Prose"), {}, false},
        BackendCandidate{BackendID{QStringLiteral("bot-b")}, QStringLiteral("Bea"), QStringLiteral("Code"), {}, false}};
    ollama.answer(QStringLiteral("Fix the build"), QJsonObject{{"backendID", "bot-b"}});
    std::unique_ptr<BackendSelecting> selector = makeOnDeviceSelector(*made);
    ASSERT_TRUE(selector);
    EXPECT_EQ(runSync(selector->select(QStringLiteral("Fix the build"), {}, candidates, {})).backendID.rawValue,
              QStringLiteral("bot-b"));
    EXPECT_EQ(ollama.chats().constLast().value("messages").toArray().at(0).toObject().value("content"),
              onDeviceSelectorInstructions());

    ollama.failChats(500);
    selector = makeOnDeviceSelector(*made);
    ASSERT_TRUE(selector);
    EXPECT_THROW((void)runSync(selector->select(QStringLiteral("Fix the build"), {}, candidates, {})),
                 LanguageModelError);
}

TEST_F(OllamaModelFixture, TheTitleIsTheModelsCleanedAndAFailureLeavesNone)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    ollama.answer(QStringLiteral("trip to Kyoto"), QJsonObject{{"title", "\u201CPlan a  Kyoto family trip\u201D"}});
    EXPECT_EQ(runSync(suggestChatTitle(QStringLiteral("We want a trip to Kyoto with the kids"), *made)),
              QStringLiteral("Plan a Kyoto family trip"));
    const QJsonObject body = ollama.chats().constLast();
    EXPECT_EQ(body.value("format").toObject().value("required").toArray(), QJsonArray{"title"});
    EXPECT_TRUE(body.value("messages").toArray().at(1).toObject().value("content").toString().startsWith(
        ChatTitleRequestText::promptLine + QStringLiteral("\n\nWe want a trip")));

    ollama.failChats(500);
    EXPECT_EQ(runSync(suggestChatTitle(QStringLiteral("We want a trip to Kyoto"), *made)), std::nullopt);
}

TEST_F(OllamaModelFixture, AnAnswerThatNeverEndsFailsAtTheLimit)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    ollama.server().setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::noAnswer(); });
    const std::unique_ptr<LanguageModelSession> session = made->makeSession(QStringLiteral("Be brief."));
    const Channel<QJsonObject> stream = session->streamResponse(QStringLiteral("Hello"), GenerationSchema{}, false);
    ASSERT_TRUE(ollama.server().waitForRequests(2));
    clock.advance(OllamaLanguageModel::responseLimit);
    EXPECT_THROW((void)runSync(stream.next()), LanguageModelError);
}

} // namespace
