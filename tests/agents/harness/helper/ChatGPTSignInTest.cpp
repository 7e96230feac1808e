// Signing in with ChatGPT by a code, as the provider settings run it: the
// helper program against OpenAI's sign-in service (a strict fake of it), the
// lines it prints for the app and the sentence it gives when it cannot.
#include "ChatGPTSignIn.h"

#include "FakeOpenAIAuth.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QProcess>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Handed to the helper through its environment and to the fake service as well, so both agree on
// the client.
constexpr auto clientID = "client-for-tests";

// What one run of the helper left behind. Lines and records are filled together, so the same index
// means the same output line.
struct SignInRun
{
    // Standard output's lines as written, and as JSON.
    std::vector<std::string> lines;
    // A line that is not a JSON object leaves an empty record here, which keeps the indexes in
    // step.
    QList<QJsonObject> records;
    QString errors;
    // Stays -1 when the helper did not finish in time or crashed, so it cannot be mistaken for one
    // of the codes the tests expect.
    int exit = -1;
};

// `nemba-agent provider login …` as ChatGPTLogin starts it, with the sign-in
// service at `service`.
SignInRun signIn(const QUrl &service, const QStringList &arguments = {QStringLiteral("provider"), QStringLiteral("login"),
                                                                  QStringLiteral("--provider"), QStringLiteral("openai-codex"),
                                                                  QStringLiteral("--device-code")})
{
    QProcess process;
    // Starts from the test's own environment and sets just two variables, so the helper still
    // finds what it needs from the system.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NEMBA_CHATGPT_AUTH_URL"), service.toString());
    environment.insert(QStringLiteral("NEMBA_CHATGPT_CLIENT_ID"), QString::fromLatin1(clientID));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NEMBA_AGENT_HELPER), arguments);
    // Returned as it is, without lines, if the wait below runs out; the QProcess destructor then
    // kills the helper.
    SignInRun run;
    // The fake service answers in this thread's event loop.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }))
        return run;
    // Splitting leaves an empty piece after the last line break, which is skipped below.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        run.lines.push_back(line.toStdString());
        run.records.append(QJsonDocument::fromJson(line).object());
    }
    run.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // The exit code has a meaning only after a normal exit.
    run.exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The exact line expected from the helper, compared as text. QJsonObject keeps its keys sorted, so
// the order written here does not matter: "event" comes out before "type".
std::string codeLine(const FakeHttpServer &server, const QString &code)
{
    const QJsonObject line{{"type", "provider.login"},
                           {"event", QJsonObject{{"type", "device_code"},
                                                 {"userCode", code},
                                                 {"verificationUri", server.url(QStringLiteral("/codex/device")).toString()}}}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// The whole way through: code, waiting, approval, exchange, and the credential on standard output.
TEST(ChatGPTSignIn, ShowsTheCodeWaitsForApprovalAndHandsTheAccountOver)
{
    FakeHttpServer server;
    FakeOpenAIAuth auth(server, QString::fromLatin1(clientID));
    // Two answers of "not yet", then the approval, which makes the three polls counted below.
    auth.pendingPolls = 2;
    // Taken before the run. "expires" is a point in time in milliseconds, here an hour ahead, and
    // the two minutes of tolerance leave room for a slow run.
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    const SignInRun run = signIn(server.url());
    EXPECT_EQ(run.errors, QString());
    EXPECT_EQ(run.exit, 0);
    // The code comes first and the credential second, with no other line in between.
    ASSERT_EQ(run.lines.size(), 2);
    EXPECT_EQ(run.lines.at(0), codeLine(server, auth.userCode));
    EXPECT_EQ(run.records.at(1).value("type").toString(), QStringLiteral("provider.credential"));
    const std::optional<ChatGPTCredential> credential = ChatGPTCredential::fromJson(run.records.at(1).value("credential"));
    ASSERT_TRUE(credential);
    EXPECT_TRUE(credential->isValid());
    EXPECT_EQ(credential->access, auth.lastAccess());
    EXPECT_EQ(credential->refresh, auth.lastRefresh());
    EXPECT_EQ(credential->accountId, auth.accountID);
    EXPECT_NEAR(credential->expires, now + 3'600'000, 120'000);
    // Asked again after each "not yet", then the code exchanged once.
    EXPECT_EQ(auth.polls(), 3);
    EXPECT_EQ(auth.tokenAnswers(), 1);

    // Without "expires_in" the access token's own expiry holds.
    auth.lifetime = 0;
    // Shapes the access token as three parts joined by dots, the middle one base64url without
    // padding and holding "exp". That is in seconds, so 4102444800 has to come out as
    // 4102444800000 milliseconds.
    auth.accessPrefix = QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(
        QByteArray(R"({"exp":4102444800})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                        + QStringLiteral(".sig-");
    const SignInRun second = signIn(server.url());
    ASSERT_EQ(second.lines.size(), 2) << second.errors.toStdString();
    EXPECT_EQ(second.records.at(1).value("credential").toObject().value("expires").toDouble(), 4102444800000.0);
}

// Every way to fail ends with exit code 1, a sentence for the user and no credential, apart from
// the wrong provider at the end.
TEST(ChatGPTSignIn, SaysWhyWhenTheServiceDeclinesOrAnswersWhatItCannotUse)
{
    const QString unreadable =
        QStringLiteral("OpenAI’s sign-in service sent an answer Nemba could not read. Try again in a moment.");
    // One failure: how to bend the service, the sentence expected, and whether the code was
    // already printed when it happened.
    struct Case
    {
        const char *what;
        std::function<void(FakeHttpServer &, FakeOpenAIAuth &)> arrange;
        QString sentence;
        bool codeShown;
    };
    const QList<Case> cases{
        {"declined", [](FakeHttpServer &, FakeOpenAIAuth &auth) { auth.outcome = FakeOpenAIAuth::Outcome::deny; },
         QStringLiteral("OpenAI did not approve the sign-in. Connect again for a new code."), true},
        {"no account in the sign-in", [](FakeHttpServer &, FakeOpenAIAuth &auth) { auth.accountID.clear(); },
         QStringLiteral("OpenAI’s sign-in named no ChatGPT account. Sign in with a ChatGPT account, or use an OpenAI "
                        "API key instead."),
         true},
        {"a code answer without its device",
         [](FakeHttpServer &server, FakeOpenAIAuth &) {
             // The answer has a code to show but lacks the device it belongs to, so the helper
             // must fail before showing it.
             server.route("POST", "/api/accounts/deviceauth/usercode",
                          FakeHttpResponse::json(200, QJsonObject{{"user_code", "K7PQ-M2XD"}, {"interval", "5"}}));
         },
         unreadable, false},
        {"an approval that is no JSON",
         [](FakeHttpServer &server, FakeOpenAIAuth &) {
             // Status 200 alone is no approval; the body must be readable too.
             server.route("POST", "/api/accounts/deviceauth/token", FakeHttpResponse::bytes(200, "<html>ok</html>", "text/html"));
         },
         unreadable, true},
        {"no sign-in by code",
         [](FakeHttpServer &server, FakeOpenAIAuth &) {
             // A 404 at the very first step is read as a service without this way to sign in,
             // which gets its own advice.
             server.route("POST", "/api/accounts/deviceauth/usercode", FakeHttpResponse::json(404, QJsonObject()));
         },
         QStringLiteral("OpenAI’s sign-in service does not offer signing in with a code. Use an OpenAI API key instead."),
         false},
        {"trouble at the service",
         [](FakeHttpServer &server, FakeOpenAIAuth &) {
             // The exchange is the last step, so the code has been shown by then.
             server.route("POST", "/oauth/token", FakeHttpResponse::json(502, QJsonObject()));
         },
         QStringLiteral("OpenAI’s sign-in service is having trouble right now (status 502). Try again in a moment."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpServer server;
        FakeOpenAIAuth auth(server, QString::fromLatin1(clientID));
        // Has to run after the fake is set up, because it changes the fake's state or routes over
        // its paths.
        c.arrange(server, auth);
        const SignInRun run = signIn(server.url());
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.errors, c.sentence);
        // The code, if it came, and never a credential.
        EXPECT_EQ(run.lines, c.codeShown ? std::vector{codeLine(server, auth.userCode)} : std::vector<std::string>());
    }

    // Relies on nothing listening on port 9 of this machine, so the connection is refused.
    const SignInRun nobody = signIn(QUrl(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_EQ(nobody.errors, QStringLiteral("Nemba could not reach OpenAI’s sign-in service. Check this computer’s "
                                            "internet connection, then try again."));
    EXPECT_EQ(nobody.exit, 1);

    const SignInRun other = signIn(QUrl(QStringLiteral("http://127.0.0.1:9")),
                             {QStringLiteral("provider"), QStringLiteral("login"), QStringLiteral("--provider"),
                              QStringLiteral("anthropic")});
    // Exit code 2 sets a command the helper does not take apart from a failed sign-in, which gives
    // 1 even with the same unreachable service.
    EXPECT_EQ(other.exit, 2);
    EXPECT_TRUE(other.lines.empty());
}

// Runs the class inside the test instead of the program, because the constructor takes the short
// lifetime of 400 ms.
TEST(ChatGPTSignIn, ACodeNeverEnteredExpires)
{
    FakeHttpServer server;
    FakeOpenAIAuth auth(server, QString::fromLatin1(clientID));
    auth.outcome = FakeOpenAIAuth::Outcome::keepWaiting;
    // From here on the name hides the function signIn above.
    agent::ChatGPTSignIn signIn({server.url(), QString::fromLatin1(clientID)}, std::chrono::milliseconds(400));
    QString code;
    std::optional<QString> failure;
    // The signals are connected before start, so none can be missed.
    QObject::connect(&signIn, &agent::ChatGPTSignIn::codeReady, [&](const QString &userCode) { code = userCode; });
    QObject::connect(&signIn, &agent::ChatGPTSignIn::failed, [&](const QString &sentence) { failure = sentence; });
    QObject::connect(&signIn, &agent::ChatGPTSignIn::signedIn, [&] { ADD_FAILURE() << "signed in"; });
    signIn.start();
    // Must stop the test if no failure comes, since the checks below count polls up to that point.
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(code, auth.userCode);
    EXPECT_EQ(failure, QStringLiteral("The sign-in code expired before it was entered. Connect again for a new code."));
    // Asked every 100 ms at most (the service said 0), and not after the end.
    EXPECT_GE(auth.polls(), 2);
    // 400 ms with a poll every 100 ms makes about four; the bounds leave room for a slow or busy
    // machine.
    EXPECT_LE(auth.polls(), 6);
    // The wait that follows is longer than one interval of 100 ms, so a timer still running would
    // raise the count.
    const int polls = auth.polls();
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(auth.polls(), polls);
}
