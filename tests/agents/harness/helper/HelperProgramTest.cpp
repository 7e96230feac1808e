// The helper program as the app meets it: its key, its chats across
// restarts, what it says when its bot cannot answer, the ChatGPT sign-in it
// renews, a full disk, and the bytes from outside that it must survive.
#include "RunningHelper.h"

#include "BackendError.h"
#include "FakeHttpPlainResponses.h"
#include "FakeOpenAIAuth.h"
#include "FakeOllama.h"
#include "SmallDisk.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Gives the sentence of a thrown NembaError, or "<no error>". Some tests compare against that with
// EXPECT_NE, where any failure will do and the wording is left open.
QString helperFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const NembaError &error) {
        return error.description();
    }
    return QStringLiteral("<no error>");
}

// What the helper answers to raw bytes on a connection of their own, up to
// its closing the connection.
QByteArray rawExchange(const QUrl &url, const QByteArray &bytes)
{
    // A bare socket, because the requests sent through it are ones a proper HTTP client would
    // refuse to write.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(url.port()));
    if (!socket.waitForConnected(10000))
        return "<no connection>";
    socket.write(bytes);
    // Gathered on each turn of the wait. A request should ask for the connection to be closed or
    // be one that ends it, otherwise this waits until the time runs out and returns what came so
    // far.
    QByteArray answer;
    (void)waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Picks up bytes that were still in the socket's buffer when the wait ended.
    return answer + socket.readAll();
}

BackendInput says(const QString &text)
{
    BackendInput input;
    input.text = text;
    return input;
}

// The bot's model carries the provider as a prefix, "ollama/gemma4:12b", while the list of Ollama
// models uses the bare name. Tests pass another model to ask for one the server does not have.
RunningHelper::Setup ollamaSetup(const QUrl &server, const QString &model = QStringLiteral("ollama/gemma4:12b"))
{
    RunningHelper::Setup setup;
    setup.model = model;
    setup.installs = {{"ollama", QJsonObject{{"name", "Local"}, {"baseURL", server.toString()}}}};
    setup.ollamaModels = {QStringLiteral("gemma4:12b")};
    return setup;
}

} // namespace

// The key is checked on every request, so near misses are tried on a raw connection before the
// real client.
TEST(HelperProgram, ItAnswersOnlyTheAgentsKeyAndEndsWhenItsInputCloses)
{
    QTemporaryDir folder;
    RunningHelper helper(folder.path(), RunningHelper::Setup{});
    ASSERT_TRUE(helper.start());
    // The line the helper prints once it can be reached; the app learns from it where to connect
    // and which protocol is spoken.
    const QJsonObject ready = helper.readiness();
    EXPECT_EQ(ready.value("type").toString(), QStringLiteral("ready"));
    EXPECT_EQ(ready.value("agentId").toString(), QStringLiteral("a"));
    EXPECT_EQ(ready.value("host").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ready.value("protocolVersion").toInt(), 4);
    EXPECT_TRUE(ready.value("version").isString());

    // In turn: no header, an empty key, the key one character short, one character too long,
    // without its scheme, and with the wrong scheme. A comparison by prefix would let one of these
    // through.
    for (const QByteArray &authorization :
         {QByteArray(), QByteArray("Bearer "), QByteArray("Bearer agent-key-12"), QByteArray("Bearer agent-key-1234"),
          QByteArray("agent-key-123"), QByteArray("Basic agent-key-123")}) {
        // Asks for the connection to be closed, as rawExchange reads until then.
        QByteArray request = "GET /api/sessions HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
        // The first case leaves the header out altogether and does not send an empty one.
        if (!authorization.isEmpty())
            request += "Authorization: " + authorization + "\r\n";
        const QByteArray answer = rawExchange(helper.url(), request + "\r\n");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401 ")) << authorization.toStdString() << ": " << answer.toStdString();
        EXPECT_TRUE(answer.contains("refused the key")) << answer.toStdString();
    }
    // With the right key the same path answers, and a helper with a new folder has no chats.
    EXPECT_TRUE(runSync(helper.backend().listSessions()).isEmpty());
    EXPECT_TRUE(helper.stop());

    // Started without a key, it serves no one.
    helper.setup.apiKey.clear();
    // A missing key does not keep the helper from starting: it runs, refuses requests and says
    // why, so the app has a sentence to show.
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helperFailure([&] { (void)runSync(helper.backend().listSessions()); }),
              QStringLiteral("Nemba’s bot helper was started without a key."));
}

// Changes the chats in one process and reads them back in the next, which shows that they were
// written to the folder.
TEST(HelperProgram, ChatsKeepTheirTitlesAndGoWhenDeletedAcrossRestarts)
{
    QTemporaryDir folder;
    RunningHelper helper(folder.path(), RunningHelper::Setup{});
    ASSERT_TRUE(helper.start());
    NembaHarnessBackend &backend = helper.backend();
    const BackendSession trip = runSync(backend.createSessionWithKey(QStringLiteral("Trip"), std::nullopt, QStringLiteral("k1")));
    // The app asking again with the same key gets the same chat.
    EXPECT_EQ(runSync(backend.createSessionWithKey(QStringLiteral("Trip"), std::nullopt, QStringLiteral("k1"))).id, trip.id);
    const BackendSession other = runSync(backend.createSession(QStringLiteral("Other"), std::nullopt));
    // The rename and the delete are both done before the restart, so their results must be on disk
    // to be seen after it.
    runSync(backend.renameSession(trip.id, QStringLiteral("Trip to Lisbon")));
    runSync(backend.deleteSession(other.id));
    EXPECT_EQ(helperFailure([&] { (void)runSync(backend.history(other.id)); }), QStringLiteral("Nemba’s bot keeps no chat with this id."));
    // Ids that could leave the state folder are no chats at all.
    for (const QString &id : {QStringLiteral(".."), QStringLiteral("../agent"), QStringLiteral("a/b"), QStringLiteral("%2e%2e")}) {
        // Reading and deleting are both tried. The id "%2e%2e" is sent with its percent signs
        // encoded, so it would turn into ".." only if the helper decoded it twice.
        EXPECT_NE(helperFailure([&] { (void)runSync(backend.history(id)); }), QStringLiteral("<no error>")) << id.toStdString();
        EXPECT_NE(helperFailure([&] { runSync(backend.deleteSession(id)); }), QStringLiteral("<no error>")) << id.toStdString();
    }

    ASSERT_TRUE(helper.stop());
    ASSERT_TRUE(helper.start());
    // backend() is asked for again here, as the helper has been started anew since the reference
    // above was taken.
    const QList<BackendSession> sessions = runSync(helper.backend().listSessions());
    // One chat: the second creation with the key "k1" added none, and the deleted one has not come
    // back.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().id, trip.id);
    EXPECT_EQ(sessions.first().title, QStringLiteral("Trip to Lisbon"));
    EXPECT_EQ(sessions.first().isFinished, false);
    EXPECT_TRUE(runSync(helper.backend().pendingInteractions(trip.id)).isEmpty());

    // A turn in a chat that is gone says so in the chat.
    const BackendResult gone = WatchedTurn(helper.backend(), other.id, says(QStringLiteral("Hi"))).result();
    // Unlike the history call above, which throws, a turn reports this in its result, where the
    // chat can show it.
    EXPECT_EQ(gone.reportedFailure, QStringLiteral("Nemba’s bot keeps no chat with this id."));
}

// A full disk leaves every chat as it was: a rename that cannot be written
// fails, and the chat's record (which names it) is not replaced by an empty
// one that would set the chat aside at the next start.
TEST(HelperProgram, AFullDiskKeepsEveryChatAsItWas)
{
    QTemporaryDir folder;
    // Declared after the folder and before the helper, so that destruction goes the other way
    // round: the helper ends first, then the disk goes, then the folder.
    const SmallDisk disk(folder.path());
    // Mounting is not possible on every machine, and without the small disk the test would say
    // nothing, so it is skipped with the reason.
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot();
    RunningHelper helper(folder.path(), RunningHelper::Setup{});
    ASSERT_TRUE(helper.start());
    const BackendSession trip = runSync(helper.backend().createSession(QStringLiteral("Trip"), std::nullopt));
    // Filled after the chat is created: its record has to be on disk in full before the space runs
    // out.
    disk.fill();

    // That the rename fails is what counts, so the wording is left open.
    EXPECT_NE(helperFailure([&] { runSync(helper.backend().renameSession(trip.id, QStringLiteral("Trip to Lisbon"))); }),
              QStringLiteral("<no error>"));
    // Stopped while the disk is still full, so the helper cannot write the record later with room
    // to spare. What the next start reads is what the failed rename left.
    ASSERT_TRUE(helper.stop());
    // Frees the space again, so the new start is not hindered by the full disk itself.
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral(".filler"))));
    ASSERT_TRUE(helper.start());
    const QList<BackendSession> sessions = runSync(helper.backend().listSessions());
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.first().id, trip.id);
    // The old title shows that the record is whole and that the failed rename left no trace in it.
    EXPECT_EQ(sessions.first().title, QStringLiteral("Trip"));
}

// Each reason must come out twice in the same words: from capabilities, which throws, and from a
// turn, which reports it in its result.
TEST(HelperProgram, TheBotSaysWhyItCannotAnswer)
{
    QTemporaryDir folder;
    FakeOllama ollama;
    // The server offers this one model, so asking for another is the "not pulled" case below.
    ollama.setModels({{QStringLiteral("gemma4:12b"), 8'100'000'000}});
    struct Case
    {
        const char *what;
        RunningHelper::Setup setup;
        QString sentence;
    };
    // The provider is installed but no credential is given for it.
    RunningHelper::Setup noKey;
    noKey.model = QStringLiteral("anthropic/claude-sonnet-5");
    noKey.installs = {{"anthropic", QJsonObject{{"name", "Anthropic"}}}};
    // The same lack of a credential, but with "oauth" the advice is to sign in, not to add a key.
    RunningHelper::Setup signedOut;
    signedOut.model = QStringLiteral("openai/gpt-5.6-sol");
    signedOut.installs = {{"openai", QJsonObject{{"name", "OpenAI"}, {"authentication", "oauth"}}}};
    const QList<Case> cases{
        {"no model", RunningHelper::Setup{}, QStringLiteral("This bot has no model yet. Choose one in its settings under Settings → Bots.")},
        {"no key", noKey, QStringLiteral("Anthropic has no API key. Add one under Settings → Providers.")},
        {"signed out", signedOut, QStringLiteral("OpenAI is not signed in. Sign in with ChatGPT under Settings → Providers.")},
        {"no server", ollamaSetup(QUrl(QStringLiteral("http://127.0.0.1:9"))),
         QStringLiteral("Ollama is not running at http://127.0.0.1:9. Open Ollama on this computer, then try again.")},
        {"model not pulled", ollamaSetup(ollama.url(), QStringLiteral("ollama/qwen3.8:27b")),
         QStringLiteral("Ollama has no model “qwen3.8:27b”. Download it with “ollama pull qwen3.8:27b”, then try again.")},
    };
    for (const Case &c : cases) {
        // Each case gets a folder of its own, named after it, so no state is shared between the
        // bots.
        RunningHelper helper(folder.path() + QLatin1Char('/') + QString::fromLatin1(c.what), c.setup);
        ASSERT_TRUE(helper.start()) << c.what;
        EXPECT_EQ(helperFailure([&] { (void)runSync(helper.backend().capabilities()); }), c.sentence) << c.what;
        // The chat says the same when a message is sent all the same.
        const QString session = runSync(helper.backend().createSession(QStringLiteral("Chat"), std::nullopt)).id;
        // The chat can still be created and the message sent; the reason arrives as the answer to
        // it.
        const BackendResult result = WatchedTurn(helper.backend(), session, says(QStringLiteral("Hello"))).result();
        EXPECT_EQ(result.reportedFailure, c.sentence) << c.what;
    }

    // Ready: the bot's model, and the models it offers.
    RunningHelper helper(folder.path() + QStringLiteral("/ready"), ollamaSetup(ollama.url()));
    ASSERT_TRUE(helper.start());
    const BackendCapabilities capabilities = runSync(helper.backend().capabilities());
    EXPECT_EQ(capabilities.model, QStringLiteral("ollama/gemma4:12b"));
    EXPECT_EQ(capabilities.defaultModelID, QStringLiteral("ollama/gemma4:12b"));
    // The single model from the fake server. Its tag "gemma4:12b" comes back with the readable
    // name "Gemma 4 12B".
    ASSERT_EQ(capabilities.models.size(), 1);
    EXPECT_EQ(capabilities.models.first().name(), QStringLiteral("Gemma 4 12B"));
}

// Two ways for a sign-in to be out of date, which must end the same: one renewal, an answer, and
// the new credential sent to the app.
TEST(HelperProgram, AnExpiredOrRefusedSignInIsRenewedAndHandedToTheApp)
{
    struct Case
    {
        const char *what;
        QString access;
        double expires;
    };
    // The "expired" token ran out a second ago, so its own date shows that it must be renewed. The
    // "refused" one is good for another hour by its date, so the helper can learn only from the
    // model server's refusal that it is not.
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    for (const Case &c : {Case{"expired", QStringLiteral("old-access"), now - 1000},
                          Case{"refused", QStringLiteral("stale-access"), now + 3'600'000}}) {
        QTemporaryDir folder;
        FakeHttpServer server;
        FakeHttpServer auth;
        FakeModelScript script;
        // Accepts just the token "access-1", which the helper does not have at the start; it gets
        // it from the renewal.
        FakeHttpPlainResponses responses(server, QStringLiteral("access-1"));
        responses.script = &script;
        responses.models = {QStringLiteral("gpt-5.6-sol")};
        FakeOpenAIAuth service(auth, QStringLiteral("client-for-tests"));
        // The refresh token the helper starts with. It must match the one in the credential below,
        // or the renewal itself is refused.
        service.acceptRefresh(QStringLiteral("first-refresh"));
        RunningHelper::Setup setup;
        setup.model = QStringLiteral("openai/gpt-5.6-sol");
        setup.installs = {{"openai", QJsonObject{{"name", "OpenAI"}, {"baseURL", server.url(QStringLiteral("/v1")).toString()},
                                                 {"authentication", "oauth"}}}};
        // The credential is filed under "openai-codex", while the provider is installed as
        // "openai".
        setup.credentials = {{"openai-codex", QJsonObject{{"type", "oauth"}, {"access", c.access}, {"refresh", "first-refresh"},
                                                          {"expires", c.expires}, {"accountId", "acct-7"}}}};
        // Sends the renewal to the fake service instead of the real one.
        setup.environment = {{QStringLiteral("NEMBA_CHATGPT_AUTH_URL"), auth.url().toString()},
                             {QStringLiteral("NEMBA_CHATGPT_CLIENT_ID"), QStringLiteral("client-for-tests")}};
        RunningHelper helper(folder.path(), setup);
        ASSERT_TRUE(helper.start()) << c.what;
        const QString session = runSync(helper.backend().createSession(QStringLiteral("Chat"), std::nullopt)).id;
        const BackendResult result = WatchedTurn(helper.backend(), session, says(QStringLiteral("Hi"))).result();
        EXPECT_FALSE(result.reportedFailure) << c.what << ": " << result.reportedFailure.value_or(QString()).toStdString();
        EXPECT_EQ(result.text, script.reply) << c.what;

        const QList<FakeHttpRequest> &turns = server.requests();
        // One renewal in either case, so the refused request was not followed by a string of
        // attempts.
        EXPECT_EQ(service.tokenAnswers(), 1) << c.what;
        // The last request carries the new token and the account it belongs to; in the refused
        // case an earlier one may have carried the old token.
        EXPECT_EQ(turns.last().header("Authorization"), QByteArray("Bearer access-1"));
        EXPECT_EQ(turns.last().header("chatgpt-account-id"), QByteArray("acct-7"));

        // The app is handed the renewed sign-in to keep.
        ASSERT_TRUE(waitUntil([&] { return !helper.lines().isEmpty(); }));
        // The helper asks the app for this on its output, in the form of a tool request, because
        // the app is the one that keeps credentials.
        const QJsonObject update = helper.lines().first();
        EXPECT_EQ(update.value("type").toString(), QStringLiteral("host_tool.request"));
        EXPECT_EQ(update.value("name").toString(), QStringLiteral("provider.credentials.update"));
        const QJsonObject arguments = update.value("arguments").toObject();
        EXPECT_EQ(arguments.value("provider").toString(), QStringLiteral("openai-codex"));
        const QJsonObject credential = arguments.value("credential").toObject();
        EXPECT_EQ(credential.value("access").toString(), QStringLiteral("access-1"));
        // The refresh token has changed as well. The app must store both, because the old one may
        // no longer be taken at the next start.
        EXPECT_EQ(credential.value("refresh").toString(), QStringLiteral("refresh-1"));
        EXPECT_EQ(credential.value("accountId").toString(), QStringLiteral("acct-7"));
        // In milliseconds: at least 50 minutes ahead, well past the date of the expired token.
        EXPECT_GT(credential.value("expires").toDouble(), now + 3'000'000);
        // Repeats the request's id, which tells the helper which request is answered.
        helper.answer({{"type", "host_tool.response"}, {"id", update.value("id")}, {"result", QJsonObject()}});

        // A sign-in the service no longer takes says what to do.
        responses.setApiKey(QStringLiteral("newer-access"));
        service.acceptRefresh(QStringLiteral("revoked-elsewhere"));
        const BackendResult refused = WatchedTurn(helper.backend(), session, says(QStringLiteral("Again"))).result();
        EXPECT_EQ(refused.reportedFailure,
                  QStringLiteral("The ChatGPT sign-in has expired. Sign in again under Settings → Providers."))
            << c.what;
    }
}

// Sends malformed, oversized and unsupported requests and then checks that the same process still
// serves its chats.
TEST(HelperProgram, OutsideBytesGetAnAnswerAndNeverStopIt)
{
    QTemporaryDir folder;
    RunningHelper helper(folder.path(), RunningHelper::Setup{});
    ASSERT_TRUE(helper.start());
    // Left out of the first two cases, which shows that bytes that are not HTTP and an oversized
    // head are answered before the key is looked at: 400 and 431, not 401.
    const QByteArray key = "Authorization: Bearer agent-key-123\r\n";
    struct Case
    {
        const char *what;
        QByteArray request;
        QByteArray status;
    };
    // The first request gives its length, because its bytes include zeros that would end a C
    // string. The oversized body is only announced, not sent, so the 413 must come from the length
    // alone. "[1,2]" is valid JSON but an array. The last two cases ask for the connection to be
    // closed; the others leave that to the helper.
    const QList<Case> cases{
        {"not HTTP", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16), "400"},
        {"a head past its bound", "GET /api/sessions HTTP/1.1\r\nX-Long: " + QByteArray(40 * 1024, 'a') + "\r\n\r\n", "431"},
        {"a body past its bound", "POST /api/sessions HTTP/1.1\r\n" + key + "Content-Length: 99999999999\r\n\r\n", "413"},
        {"two lengths", "POST /api/sessions HTTP/1.1\r\n" + key + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400"},
        {"a signed length", "POST /api/sessions HTTP/1.1\r\n" + key + "Content-Length: +2\r\n\r\n{}", "400"},
        {"chunked", "POST /api/sessions HTTP/1.1\r\n" + key + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
        {"another version", "GET /api/sessions HTTP/2.0\r\n" + key + "\r\n", "505"},
        {"a body that is no object", "POST /api/sessions HTTP/1.1\r\n" + key + "Connection: close\r\nContent-Length: 5\r\n\r\n[1,2]", "400"},
        {"no such path", "GET /etc/passwd HTTP/1.1\r\n" + key + "Connection: close\r\n\r\n", "404"},
    };
    for (const Case &c : cases) {
        const QByteArray answer = rawExchange(helper.url(), c.request);
        // The answer is cut to 200 bytes in the message to keep a failure readable.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status + ' ')) << c.what << ": " << answer.left(200).toStdString();
    }
    // A turn whose body is no object is answered in its stream.
    const QString session = runSync(helper.backend().createSession(QStringLiteral("Chat"), std::nullopt)).id;
    // Three bytes that are not JSON, sent to a real chat, so the path is valid and the body is the
    // one thing wrong.
    const QByteArray turn = rawExchange(helper.url(), "POST /api/sessions/" + session.toUtf8() + "/chat/stream HTTP/1.1\r\n"
                                                          + key + "Content-Length: 3\r\n\r\n{x}");
    EXPECT_TRUE(turn.contains("text/event-stream")) << turn.toStdString();
    // The fault comes as an error event in the form the app reads for a turn, so it can be shown
    // in the chat like other failures.
    EXPECT_TRUE(turn.contains("event: error\ndata: {\"message\":\"The request is not a JSON object.\"}")) << turn.toStdString();

    // Two requests on one connection are both answered, in order.
    const QByteArray both = rawExchange(helper.url(), "GET /api/sessions HTTP/1.1\r\n" + key + "\r\nGET /api/models HTTP/1.1\r\n"
                                                          + key + "Connection: close\r\n\r\n");
    // Both requests were written at once, and the first does not ask for the connection to be
    // closed, so the helper must keep the rest of the bytes and go on with the second.
    EXPECT_EQ(both.count("HTTP/1.1 200 "), 2) << both.toStdString();
    EXPECT_LT(both.indexOf("\"sessions\""), both.indexOf("\"models\""));

    // The chat made above is still listed and the process has not ended, after all of the requests
    // before.
    EXPECT_EQ(runSync(helper.backend().listSessions()).size(), 1);
    EXPECT_EQ(helper.process().state(), QProcess::Running);
}
