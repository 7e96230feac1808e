/*
 * Runs OllamaLanguageModel against local HTTP servers, from choosing a model and reporting
 * availability to streaming answers that fit a schema. The fixture hands the model a fake server's
 * address, a network manager and a manual clock, so time limits pass only when a test advances the
 * clock. Tests first read the model list, because a session's chat needs a chosen model, and then
 * look at the snapshots or errors and at the requests the server recorded. The last tests swap in
 * a server that sends without end and check that the model gives up while the event loop keeps
 * turning.
 */
#include "BackendSelecting.h"
#include "ChatTitle.h"
#include "OllamaLanguageModel.h"

#include "EventLoopHeartbeat.h"
#include "FakeOllama.h"
#include "FloodingHttpServer.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"
#include "ollama/OllamaClient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

using Reason = LanguageModelAvailability::UnavailableReason;

// Builds one entry of the model list. The family defaults to a chat model's, so an entry that
// leaves it out can be recognized as an embedding model by its name alone.
QJsonObject tagsEntry(const char *name, qint64 size, const char *family = "llama")
{
    return QJsonObject{{"name", name}, {"size", size}, {"details", QJsonObject{{"family", family}}}};
}

TEST(OllamaLanguageModelTest, PicksTheNamedModelElseTheSmallestThatIsNotForEmbeddings)
{
    // The two smallest entries are both for embeddings: the one of 300 shows it in its name, the
    // one of 900 only in its family. That leaves llama3.2:1b, at 1300, as the smallest that can
    // chat.
    const QJsonArray models{tagsEntry("qwen3:8b", 5'000), tagsEntry("nomic-embed-text:latest", 300),
                            tagsEntry("tiny:1b", 900, "bert-embed"), tagsEntry("llama3.2:1b", 1'300),
                            tagsEntry("gemma3:latest", 3'300)};
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, {}), QStringLiteral("llama3.2:1b"));
    // A name without a tag finds the installed model tagged latest.
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("gemma3")), QStringLiteral("gemma3:latest"));
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("qwen3:8b")), QStringLiteral("qwen3:8b"));
    // A named model that is not installed is no model at all.
    EXPECT_EQ(OllamaLanguageModel::pickModel(models, QStringLiteral("mistral")), QString());
    // With nothing but an embedding model installed there is no fallback to it; the result is
    // empty.
    EXPECT_EQ(OllamaLanguageModel::pickModel(QJsonArray{tagsEntry("nomic-embed-text", 300)}, {}), QString());
}

TEST(OllamaLanguageModelTest, FindsTheServerAsTheLocalSetupDoes)
{
    // The variable belongs to the whole process, so its value is kept aside; otherwise later tests
    // would see the last case's host.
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
        EXPECT_EQ(OllamaClient::addressFromEnvironment(), QUrl(QString::fromLatin1(url))) << host;
    }
    qputenv("OLLAMA_HOST", kept);
}

TEST(OllamaLanguageModelTest, TheFormatIsAnObjectWithTheAllowedValuesAsAnEnum)
{
    GenerationSchema::Property id;
    id.name = QStringLiteral("backendID");
    id.description = QStringLiteral("Choose.");
    id.allowedValues = {QStringLiteral("bot-a"), QStringLiteral("bot-b")};
    // This property has neither a description nor allowed values, to show below that both keys are
    // then left out rather than written empty.
    GenerationSchema::Property note;
    note.name = QStringLiteral("note");
    const QJsonObject format = OllamaLanguageModel::formatSchema(GenerationSchema{QStringLiteral("Pick one."), {id, note}, {}});
    EXPECT_EQ(format.value("type"), QStringLiteral("object"));
    EXPECT_EQ(format.value("description"), QStringLiteral("Pick one."));
    // Both properties are required, in the order in which the schema lists them.
    EXPECT_EQ(format.value("required").toArray(), (QJsonArray{"backendID", "note"}));
    const QJsonObject properties = format.value("properties").toObject();
    EXPECT_EQ(properties.value("backendID").toObject(),
              (QJsonObject{{"type", "string"}, {"description", "Choose."}, {"enum", QJsonArray{"bot-a", "bot-b"}}}));
    EXPECT_EQ(properties.value("note").toObject(), (QJsonObject{{"type", "string"}}));
}

// Shared setup for the tests that need a server. The models made here hold pointers into the
// fixture, so they must not outlive it; tests keep them in locals, which are destroyed before the
// fixture is.
class OllamaModelFixture : public ::testing::Test
{
protected:
    FakeOllama ollama;
    ManualClock clock;
    // Declared after the fake server and therefore destroyed before it, so the manager's
    // connections go first.
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    // The model name the user set, empty for none. The model asks for it through a callback, so a
    // test sets it before the list is read.
    QString named;

    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> model(const QUrl &url)
    {
        return std::make_unique<OllamaLanguageModel>(OllamaLanguageModel::Options{
            url, [this] { return named; }, [this] { return network.get(); }, &clock});
    }

    // Makes a model and waits until its first read of the list has ended. The callback also comes
    // when no server answered, which the unreachable case relies on, so a return from here doesn't
    // mean that the model is available.
    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> readModel(const QUrl &url)
    {
        std::unique_ptr<OllamaLanguageModel> made = model(url);
        bool read = false;
        made->refreshAvailability([&read] { read = true; });
        EXPECT_TRUE(waitUntil([&read] { return read; }));
        return made;
    }

    // Leaves exactly one request on the fake server, the read of the list. Tests that wait for two
    // requests count this one.
    [[nodiscard]] std::unique_ptr<OllamaLanguageModel> readyModel()
    {
        ollama.setModels({{QStringLiteral("llama3.2:1b"), 1'300}});
        return readModel(ollama.url());
    }
};

// One state of the server and what the status row must show for it.
struct AvailabilityCase
{
    const char *name;
    QList<FakeOllama::Model> models;
    bool reachable = true;
    // The model is installed but still being loaded; the test then holds the load and releases it
    // after the checks.
    bool loading = false;
    // Empty when the model is expected to be available.
    std::optional<Reason> reason;
    const char *status;
    // The sentence under the row; "@" stands for the address tried.
    const char *detail = "";
    const char *named = "";
};

class OllamaAvailabilityTest : public OllamaModelFixture, public ::testing::WithParamInterface<AvailabilityCase>
{
};

TEST_P(OllamaAvailabilityTest, MapsTheServersStateToTheStatusRow)
{
    const AvailabilityCase &c = GetParam();
    ollama.setModels(c.models);
    named = QString::fromLatin1(c.named);
    // In the unreachable case the fake server still runs but isn't asked: the address names
    // another loopback port.
    const QUrl address = c.reachable ? ollama.url() : QUrl(QStringLiteral("http://127.0.0.1:9"));
    std::unique_ptr<OllamaLanguageModel> made = readModel(address);
    std::unique_ptr<LanguageModelSession> session;
    if (c.loading) {
        // Loads are held before prewarm() asks for one. The other way round the load could finish
        // first, and the "Getting ready" state would be gone before the checks.
        ollama.holdLoads();
        session = made->makeSession(QStringLiteral("Be brief."));
        session->prewarm();
        // The first request was the list, the second is the prewarming chat. Only once that has
        // arrived is the model known to be loading.
        ASSERT_TRUE(ollama.server().waitForRequests(2));
    }
    EXPECT_EQ(made->availability().unavailableReason, c.reason);
    EXPECT_EQ(onDeviceModelStatusText(made->availability()), QString::fromLatin1(c.status));
    // The fake server's address is known only at run time, so it is put into the expected sentence
    // here. The sentence is read as UTF-8 because one case has curly quotes.
    EXPECT_EQ(made->availability().detail,
              QString::fromUtf8(c.detail).replace(u'@', OllamaClient::shownAddress(address)));
    if (c.loading) {
        ollama.releaseLoads();
        EXPECT_TRUE(waitUntil([&made] { return made->availability().isAvailable(); }));
        // The prewarming request is the last chat, and it asks the server to keep the model loaded
        // for ten minutes.
        EXPECT_EQ(ollama.chats().constLast().value("keep_alive"), QStringLiteral("10m"));
    }
}

// A server that doesn't answer counts as not running. One that answers without a usable model
// counts as not enabled, whether its list is empty, has only an embedding model or lacks the named
// one; the last of these gets its own sentence.
INSTANTIATE_TEST_SUITE_P(
    States, OllamaAvailabilityTest,
    ::testing::Values(
        AvailabilityCase{"unreachable", {}, false, false, Reason::notRunning, "Not running",
                         "No Ollama answered at @, so the first connected bot answers meanwhile."},
        AvailabilityCase{"noModel", {}, true, false, Reason::notEnabled, "Off",
                         "Ollama at @ has no chat model installed, so the first connected bot answers meanwhile."},
        AvailabilityCase{"onlyEmbeddings", {{QStringLiteral("nomic-embed-text"), 300, QStringLiteral("nomic-bert")}},
                         true, false, Reason::notEnabled, "Off",
                         "Ollama at @ has no chat model installed, so the first connected bot answers meanwhile."},
        AvailabilityCase{"namedMissing", {{QStringLiteral("llama3.2:1b"), 1'300}}, true, false,
                         Reason::notEnabled, "Off",
                         "Ollama at @ does not have the model \u201Cmistral\u201D, so the first connected bot answers "
                         "meanwhile.",
                         "mistral"},
        AvailabilityCase{"loading", {{QStringLiteral("llama3.2:1b"), 1'300}}, true, true, Reason::modelNotReady,
                         "Getting ready"},
        AvailabilityCase{"on", {{QStringLiteral("llama3.2:1b"), 1'300}}, true, false, std::nullopt, "On"}),
    [](const ::testing::TestParamInfo<AvailabilityCase> &info) { return std::string(info.param.name); });

TEST_F(OllamaModelFixture, TheListIsReadAgainAtMostOnceAMinute)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    const auto listReads = [this] { return ollama.server().requestLines().count("GET /api/tags"); };
    ASSERT_EQ(listReads(), 1);
    // The list changes on the server right away, so the model's answer shows whether it has read
    // the list again.
    ollama.setModels({});
    (void)made->availability();
    // 59 seconds after the read the old list still counts. Events are pumped afterwards so that a
    // request sent by mistake would reach the server and be counted.
    clock.advance(std::chrono::seconds(59));
    (void)made->availability();
    pumpEvents();
    EXPECT_EQ(listReads(), 1);
    EXPECT_TRUE(made->availability().isAvailable());
    // 59 and 1 make the full minute. The next availability() call starts the second read.
    clock.advance(std::chrono::seconds(1));
    (void)made->availability();
    // The new list arrives through the event loop, hence the wait. It calls availability() over
    // and over, but the clock stands still, so the count below must stay at two.
    ASSERT_TRUE(waitUntil([&] { return !made->availability().isAvailable(); }));
    EXPECT_EQ(listReads(), 2);
    EXPECT_EQ(made->availability().unavailableReason, Reason::notEnabled);
}

TEST_F(OllamaModelFixture, ASnapshotArrivesWheneverAPropertyBecomesReadable)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    // The quotes inside the value are escaped in the streamed JSON, so a reader that stopped at
    // the first quote would deliver a shortened sky.
    ollama.answer(QStringLiteral("weather"), QJsonObject{{"city", "Lyon"}, {"sky", "clear \"and\" warm"}});
    GenerationSchema::Property city;
    city.name = QStringLiteral("city");
    GenerationSchema::Property sky;
    sky.name = QStringLiteral("sky");
    const GenerationSchema schema{QStringLiteral("The weather."), {city, sky}, {}};
    const std::unique_ptr<LanguageModelSession> session = made->makeSession(QStringLiteral("Report the weather."));
    const Channel<QJsonObject> stream = session->streamResponse(QStringLiteral("The weather now"), schema, true);
    QList<QJsonObject> snapshots;
    // The lambda captures by reference and is a temporary. That works because runSync() returns
    // only when the coroutine has ended, and the temporary lives until the end of this statement.
    runSync([&]() -> QCoro::Task<void> {
        while (std::optional<QJsonObject> snapshot = co_await stream.next())
            snapshots.append(*snapshot);
    }());
    // One snapshot per property that became readable, each holding the earlier ones too. The end
    // of the answer adds no further snapshot.
    EXPECT_EQ(snapshots, (QList<QJsonObject>{QJsonObject{{"city", "Lyon"}},
                                             QJsonObject{{"city", "Lyon"}, {"sky", "clear \"and\" warm"}}}));

    const QJsonObject body = ollama.chats().constLast();
    EXPECT_EQ(body.value("model"), QStringLiteral("llama3.2:1b"));
    EXPECT_EQ(body.value("stream"), true);
    EXPECT_EQ(body.value("format").toObject(), OllamaLanguageModel::formatSchema(schema));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0).toObject(), (QJsonObject{{"role", "system"}, {"content", "Report the weather."}}));
    // The last argument of streamResponse() was true, so the schema is also spelled out after the
    // prompt, besides being sent as the format.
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
    // The selector can be null, so it is checked before use.
    std::unique_ptr<BackendSelecting> selector = makeOnDeviceSelector(*made);
    ASSERT_TRUE(selector);
    EXPECT_EQ(runSync(selector->select(QStringLiteral("Fix the build"), {}, candidates, {})).backendID.rawValue,
              QStringLiteral("bot-b"));
    EXPECT_EQ(ollama.chats().constLast().value("messages").toArray().at(0).toObject().value("content"),
              onDeviceSelectorInstructions());

    // Only chats fail from here on. The list was read before, so the model still counts as
    // available and a second selector can be made.
    ollama.failChats(500);
    selector = makeOnDeviceSelector(*made);
    ASSERT_TRUE(selector);
    // The failure reaches the caller as an exception; the selector doesn't quietly name the first
    // candidate.
    EXPECT_THROW((void)runSync(selector->select(QStringLiteral("Fix the build"), {}, candidates, {})),
                 LanguageModelError);
}

TEST_F(OllamaModelFixture, TheTitleIsTheModelsCleanedAndAFailureLeavesNone)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    // The answer comes with curly quotes around it and two spaces after "a"; the title must have
    // neither.
    ollama.answer(QStringLiteral("trip to Kyoto"), QJsonObject{{"title", "\u201CPlan a  Kyoto family trip\u201D"}});
    EXPECT_EQ(runSync(suggestChatTitle(QStringLiteral("We want a trip to Kyoto with the kids"), *made)),
              QStringLiteral("Plan a Kyoto family trip"));
    const QJsonObject body = ollama.chats().constLast();
    EXPECT_EQ(body.value("format").toObject().value("required").toArray(), QJsonArray{"title"});
    EXPECT_TRUE(body.value("messages").toArray().at(1).toObject().value("content").toString().startsWith(
        ChatTitleRequestText::promptLine + QStringLiteral("\n\nWe want a trip")));

    ollama.failChats(500);
    // Unlike the selector, the title request swallows the error and returns no title.
    EXPECT_EQ(runSync(suggestChatTitle(QStringLiteral("We want a trip to Kyoto"), *made)), std::nullopt);
}

TEST_F(OllamaModelFixture, AnAnswerThatNeverEndsFailsAtTheLimit)
{
    std::unique_ptr<OllamaLanguageModel> made = readyModel();
    // This handler answers whatever is asked, the list included, so it is set only after
    // readyModel() has read the list.
    ollama.server().setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::noAnswer(); });
    const std::unique_ptr<LanguageModelSession> session = made->makeSession(QStringLiteral("Be brief."));
    const Channel<QJsonObject> stream = session->streamResponse(QStringLiteral("Hello"), GenerationSchema{}, false);
    // The request goes out before anyone calls next(). Waiting for it makes sure that the time
    // limit is already running when the clock jumps.
    ASSERT_TRUE(ollama.server().waitForRequests(2));
    clock.advance(OllamaLanguageModel::responseLimit);
    EXPECT_THROW((void)runSync(stream.next()), LanguageModelError);
}

// A server on Ollama's port that is not Ollama: it lists one model, then
// answers the road under test without end, as fast as the app takes it.
struct HostileCase
{
    const char *name;
    // The list itself never ends; otherwise a chat does.
    bool list;
    // After the head, once; then `block` over and over.
    QByteArray first;
    QByteArray block;
};

class OllamaHostileServerTest : public OllamaModelFixture, public ::testing::WithParamInterface<HostileCase>
{
};

// One line of a streamed chat answer. The compact form has no line breaks of its own, so the final
// newline is what ends the line, and done stays false, so no line ever ends the answer.
QByteArray chatLine(const QString &content)
{
    const QJsonObject line{{"model", "m:1b"}, {"message", QJsonObject{{"role", "assistant"}, {"content", content}}}, {"done", false}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// What the app may have read off its socket before it gives up: its own
// bounds, with room. Counted on what it took rather than what was sent, which
// includes what the kernel buffers on both ends of a loopback connection.
constexpr qint64 hostileBytesBound = 48 * 1024 * 1024;

// Floods the model either while it reads the list or while it reads a chat, and checks three
// things: the reading ends, not too much was taken, and the event loop was not blocked meanwhile.
TEST_P(OllamaHostileServerTest, TheAppGivesUpWithinItsBoundsAndTheWindowKeepsRunning)
{
    const HostileCase &c = GetParam();
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";
    // Content-Length is the exact size of the body, 40 bytes, so the two must be changed together.
    const QByteArray tags = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
                            R"({"models":[{"name":"m:1b","size":1300}]})";
    // In the list case no answer is set for a path, so the request for the list itself runs into
    // the flood. In the chat cases the list gets its short, finite answer first.
    FloodingHttpServer flood(head + c.first, c.block, std::chrono::milliseconds(0), std::chrono::seconds(60),
                             c.list ? FloodingHttpServer::Answers{} : FloodingHttpServer::Answers{{"GET /api/tags", tags}});
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(flood.port()));
    EventLoopHeartbeat heartbeat;
    bool ended = false;
    std::unique_ptr<OllamaLanguageModel> made = model(url);
    std::unique_ptr<LanguageModelSession> session;
    // Filled only in the chat cases. It sits outside the branch because the reading goes on while
    // the test waits below.
    std::optional<QCoro::Task<>> reading;
    if (c.list) {
        made->refreshAvailability([&ended] { ended = true; });
    } else {
        made->refreshAvailability({});
        ASSERT_TRUE(waitUntil([&] { return made->availability().isAvailable(); }));
        session = made->makeSession(QStringLiteral("Pick one."));
        GenerationSchema::Property id;
        id.name = QStringLiteral("backendID");
        const Channel<QJsonObject> stream
            = session->streamResponse(QStringLiteral("Which bot"), GenerationSchema{{}, {id}, {}}, true);
        // This coroutine runs on after the statement, when the lambda object is gone, so it
        // captures nothing. The stream is a parameter and is kept in the coroutine's own frame;
        // the reference to ended stays valid because the test waits for it before returning.
        reading.emplace([](Channel<QJsonObject> stream, bool &ended) -> QCoro::Task<> {
            try {
                // Snapshots may arrive before the model gives up and are ignored. Only a regular
                // end of the stream is wrong here.
                while (co_await stream.next()) {
                }
                ADD_FAILURE() << "the flood counted as an answer";
            } catch (const LanguageModelError &) {
            }
            ended = true;
        }(stream, ended));
    }
    // Starts measuring afresh, so that pauses during the setup don't count.
    heartbeat.restart();
    // Also stops once too many bytes were taken, so a model without bounds fails quickly instead
    // of running into the timeout.
    const bool bounded = waitUntil([&] { return ended || flood.bytesTaken() > hostileBytesBound; });
    // Both figures are taken before stop(), so that neither includes the shutdown.
    const qint64 taken = flood.bytesTaken();
    const qint64 longest = heartbeat.longestGapMs();
    flood.stop();
    // Must hold before the test returns, as the callback or the coroutine still writes to the
    // local variable.
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    // True for either way out of the wait; the byte count below tells whether the model ended by
    // itself.
    EXPECT_TRUE(bounded);
    EXPECT_LT(taken, hostileBytesBound) << "the app read on past its bounds";
    EXPECT_LT(longest, 100) << "the event loop was held";
    if (c.list)
        EXPECT_EQ(made->availability().unavailableReason, Reason::notRunning);
}

// 64 KiB without a newline. Sent over and over, it makes a single line that never ends.
const QByteArray hostileRun(64 * 1024, 'a');

// Each case grows something else: the list's array, one unfinished line, one string value by 256
// characters a line, or the number of complete properties. chopped(1) takes the newline off the
// first line, so that the run of letters continues it.
INSTANTIATE_TEST_SUITE_P(
    Floods, OllamaHostileServerTest,
    ::testing::Values(HostileCase{"endlessList", true, "{\"models\":[", R"({"name":"m:1b","size":1300},)"},
                      HostileCase{"endlessLine", false, chatLine("{\"backendID\": \"").chopped(1), hostileRun},
                      HostileCase{"growingValue", false, chatLine("{\"backendID\": \""), chatLine(QString(256, u'a'))},
                      HostileCase{"manyProperties", false, chatLine("{"), chatLine("\"k\": \"v\", ")}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// Each line here is complete and its content empty, so neither a line nor a property value grows.
// It is the clock that has to end the answer.
TEST_F(OllamaModelFixture, AnAnswerThatFloodsWithoutEndingFailsAtTheLimitOnTheClock)
{
    const QByteArray tags = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
                            R"({"models":[{"name":"m:1b","size":1300}]})";
    FloodingHttpServer flood("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n",
                             chatLine(QString()), std::chrono::milliseconds(0), std::chrono::seconds(60),
                             {{"GET /api/tags", tags}});
    std::unique_ptr<OllamaLanguageModel> made = readModel(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(flood.port())));
    ASSERT_TRUE(made->availability().isAvailable());
    const std::unique_ptr<LanguageModelSession> session = made->makeSession(QStringLiteral("Be brief."));
    const Channel<QJsonObject> stream = session->streamResponse(QStringLiteral("Hello"), GenerationSchema{}, false);
    EventLoopHeartbeat heartbeat;
    // Past 4 MiB sent, the answer is well under way, so the limit is tested on a busy stream and
    // not on a silent one.
    ASSERT_TRUE(waitUntil([&] { return flood.bytesSent() > 4 * 1024 * 1024; }));
    clock.advance(OllamaLanguageModel::responseLimit);
    EXPECT_THROW((void)runSync(stream.next()), LanguageModelError);
    EXPECT_LT(heartbeat.longestGapMs(), 100) << "the event loop was held";
    // The error alone isn't enough: the connection has to be closed too, or the server would go on
    // sending.
    EXPECT_TRUE(waitUntil([&] { return flood.clientGone(); })) << "the request was ended";
}

} // namespace
