/*
 * Runs ChatGPTLogin against a helper process and checks what it shows, copies, opens and delivers.
 * The helper writes one JSON record per line: a device code event gives the code and the page to
 * open, and a credential record gives the result. The process runs in real time, so tests wait for
 * it with waitUntil(), while the login's own delays run on a ManualClock and pass only when a test
 * advances it. The last test replaces the scripted helper with the real one, talking to a local
 * fake of the sign-in server.
 */
#include "ChatGPTLogin.h"

#include "FakeOpenAIAuth.h"
#include "InMemoryCredentialStore.h"
#include "NembaProviderStore.h"
#include "TestSupport.h"
#include "foundation/time/ManualClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Compact JSON has no line breaks of its own, so the newline added here is the only one and marks
// the end of the record.
QString line(const QJsonObject &record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// A complete credential. One case below removes "expires" to show that a partial one is refused.
QJsonObject credentialJson()
{
    return {{"type", "oauth"}, {"access", "access-token-abcdef"}, {"refresh", "refresh-token-abcdef"},
            {"expires", 1.7e12}, {"accountId", "acct-1"}};
}

QString credentialLine(QJsonObject credential = credentialJson())
{
    return line({{"type", "provider.credential"}, {"credential", credential}});
}

QString deviceCode(const QString &code, const QString &address)
{
    return line({{"type", "login.event"},
                 {"event", QJsonObject{{"type", "device_code"}, {"userCode", code}, {"verificationUri", address}}}});
}

// The sign-in over the fake helper, which follows `steps` and exits with `exit`.
struct SignIn
{
    // The steps and the exit code travel to the fake helper as JSON in an environment variable. In
    // a step, "out" and "err" are text to print, "delayMs" is a wait and "hang" keeps the helper
    // running. Passing no executable stands for a helper that cannot be found.
    explicit SignIn(const QJsonArray &steps, int exit = 0, std::optional<QString> executable = QStringLiteral(NEMBA_FAKE_HARNESS))
        : SignIn(executable, {{"NEMBA_FAKE_LOGIN", QString::fromUtf8(QJsonDocument(QJsonObject{
                                                       {"steps", steps}, {"exit", exit}}).toJson())}})
    {
    }

    SignIn(std::optional<QString> executable, QMap<QString, QString> environment)
        : login(ChatGPTLogin::Options{[executable] { return executable; }, std::move(environment), &clock,
                                      [this](const QUrl &url) { opened.append(url); },
                                      [this](const QString &text) { copied.append(text); }})
    {
    }

    // Returns when the helper has finished. The clock has not moved by then, so the page is still
    // waiting to open and each test decides when to let that happen.
    void run()
    {
        login.start([this](const ChatGPTCredential &credential) { delivered.append(credential); });
        ASSERT_TRUE(waitUntil([this] { return !login.isWorking(); }));
    }

    ManualClock clock;
    QList<QUrl> opened;
    QStringList copied;
    QList<ChatGPTCredential> delivered;
    // Declared last because it is given the clock's address and callbacks that write to the lists
    // above: they exist before it is built and outlive it.
    ChatGPTLogin login;
};

TEST(ChatGPTLogin, ShowsCopiesAndOpensTheCodeThenDeliversTheCredential)
{
    const QString event = deviceCode("ABCD-EFGH", "https://auth.example.test/device");
    // The event is cut after 12 characters and the rest comes 50 ms later, so the login has to
    // keep the unfinished line and parse it only once the newline arrives.
    SignIn signIn({QJsonObject{{"out", event.left(12)}}, QJsonObject{{"out", event.mid(12)}, {"delayMs", 50}},
                   QJsonObject{{"out", credentialLine()}}});
    signIn.run();

    EXPECT_EQ(signIn.login.userCode(), QStringLiteral("ABCD-EFGH"));
    EXPECT_THAT(signIn.copied, ElementsAre("ABCD-EFGH"));
    EXPECT_TRUE(signIn.login.codeWasCopied());
    EXPECT_FALSE(signIn.login.failure());
    ASSERT_EQ(signIn.delivered.size(), 1);
    EXPECT_EQ(signIn.delivered.at(0).accountId, QStringLiteral("acct-1"));

    // The page opens 2 s after the event; "Copied" holds 3 s after the last copy.
    EXPECT_TRUE(signIn.opened.isEmpty());
    signIn.clock.advance(2s);
    EXPECT_THAT(signIn.opened, ElementsAre(QUrl("https://auth.example.test/device")));
    // Copying at 2 s restarts the hold. At 4 s the first copy's three seconds are over, yet the
    // flag is still set; it clears at 5 s, three seconds after this second copy.
    signIn.login.copyCode();
    signIn.clock.advance(2s);
    EXPECT_TRUE(signIn.login.codeWasCopied());
    signIn.clock.advance(1s);
    EXPECT_FALSE(signIn.login.codeWasCopied());
}

TEST(ChatGPTLogin, ReadsRecordsStrictlyAndOpensOnlyWebPages)
{
    QJsonObject noExpiry = credentialJson();
    noExpiry.remove("expires");
    // An event with no usable web address is dropped whole, so its code is not shown either. A
    // credential without an expiry is not delivered. On a failing exit the message is the last
    // error line, trimmed: "  Token exchange failed \n" wins over "first". With no error line the
    // general sentence is used. An unreadable line is skipped and reading goes on.
    const struct
    {
        const char *name;
        QJsonArray steps;
        int exit;
        std::optional<QString> code;
        int deliveredCount;
        std::optional<QString> failure;
    } cases[] = {
        {"two records in one chunk",
         {QJsonObject{{"out", deviceCode("ONE", "http://127.0.0.1/d") + credentialLine()}}}, 0, "ONE", 1, std::nullopt},
        {"credential without expires", {QJsonObject{{"out", credentialLine(noExpiry)}}}, 1, std::nullopt, 0,
         "OpenAI sign-in did not finish."},
        {"javascript address", {QJsonObject{{"out", deviceCode("BAD", "javascript:alert(1)")}}}, 0, std::nullopt, 0,
         std::nullopt},
        {"no address", {QJsonObject{{"out", line({{"type", "e"}, {"event", QJsonObject{{"type", "device_code"},
                                                                                    {"userCode", "X"}}}})}}},
         0, std::nullopt, 0, std::nullopt},
        {"error line then failure",
         {QJsonObject{{"err", "first\n"}}, QJsonObject{{"err", "  Token exchange failed \n"}}}, 1, std::nullopt, 0,
         "Token exchange failed"},
        {"unreadable line skipped",
         {QJsonObject{{"out", "not json\n" + credentialLine()}}}, 0, std::nullopt, 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SignIn signIn(c.steps, c.exit);
        signIn.run();
        EXPECT_EQ(signIn.login.userCode(), c.code);
        EXPECT_EQ(signIn.delivered.size(), c.deliveredCount);
        EXPECT_EQ(signIn.login.failure(), c.failure);
        signIn.clock.advance(2s);
        // A page opens exactly when a code was accepted, so a refused address is checked after the
        // delay as well as before it.
        EXPECT_EQ(signIn.opened.size(), c.code ? 1 : 0);
    }
}

TEST(ChatGPTLogin, ALaterEventReplacesThePendingPage)
{
    // Both events arrive while the clock stands still, so the first page is still pending when the
    // second replaces it. The exact match shows that one page opens, not two.
    SignIn signIn({QJsonObject{{"out", deviceCode("ONE", "https://a.example.test/1")}},
                   QJsonObject{{"out", deviceCode("TWO", "https://a.example.test/2")}, {"delayMs", 50}}});
    signIn.run();
    signIn.clock.advance(2s);
    EXPECT_THAT(signIn.opened, ElementsAre(QUrl("https://a.example.test/2")));
    EXPECT_EQ(signIn.login.userCode(), QStringLiteral("TWO"));
}

TEST(ChatGPTLogin, CancelEndsTheHelperWithoutOpeningThePage)
{
    SignIn signIn({QJsonObject{{"out", deviceCode("WAIT", "https://a.example.test/w")}}, QJsonObject{{"hang", true}}},
                  0);
    // Starts the login directly, because run() waits for the end and this helper hangs until it is
    // cancelled.
    signIn.login.start([&](const ChatGPTCredential &credential) { signIn.delivered.append(credential); });
    // Cancelling before the code arrives would prove nothing, as there would be no pending page to
    // call off.
    ASSERT_TRUE(waitUntil([&] { return signIn.login.userCode().has_value(); }));
    signIn.login.cancel();
    ASSERT_TRUE(waitUntil([&] { return !signIn.login.isWorking(); }));
    // Five seconds is past both the 2 s opening delay and the 3 s copied hold, so a timer left
    // running would have fired by now.
    signIn.clock.advance(5s);
    EXPECT_TRUE(signIn.opened.isEmpty());
    EXPECT_FALSE(signIn.login.codeWasCopied());
    EXPECT_EQ(signIn.login.failure(), QStringLiteral("OpenAI sign-in did not finish."));

    // With no helper path the failure is set inside start() itself, so there is nothing to wait
    // for and the empty callback is not called.
    SignIn missing({}, 0, std::nullopt);
    missing.login.start({});
    EXPECT_EQ(missing.login.failure(), QStringLiteral("Nemba's bot helper is missing."));
    EXPECT_FALSE(missing.login.isWorking());

    // A path that exists only as text gets as far as trying to start the process, and so ends with
    // a different message from a missing helper.
    SignIn unstartable({}, 0, QStringLiteral("/nonexistent/helper"));
    unstartable.run();
    EXPECT_EQ(unstartable.login.failure(), QStringLiteral("Nemba could not start OpenAI sign-in."));
}

TEST(ChatGPTLogin, SignsInThroughOurHelperAndTheStoreKeepsWhatItHandsOver)
{
    FakeHttpServer server;
    // The client ID given here and the one in the environment below are the same string, and the
    // URL points the helper at this local server.
    FakeOpenAIAuth auth(server, QStringLiteral("client-for-tests"));
    const QMap<QString, QString> environment{{"NEMBA_CHATGPT_AUTH_URL", server.url().toString()},
                                             {"NEMBA_CHATGPT_CLIENT_ID", "client-for-tests"}};
    SignIn signIn(QStringLiteral(NEMBA_AGENT_HELPER), environment);
    signIn.run();
    EXPECT_EQ(signIn.login.failure(), std::nullopt);
    EXPECT_EQ(signIn.login.userCode(), auth.userCode);
    EXPECT_THAT(signIn.copied, ElementsAre(auth.userCode));
    signIn.clock.advance(2s);
    EXPECT_THAT(signIn.opened, ElementsAre(server.url(QStringLiteral("/codex/device"))));
    ASSERT_EQ(signIn.delivered.size(), 1);

    // Saves what was delivered and reads it back, which ties the helper's output to the format the
    // store accepts. The access token is compared with the last one the server issued.
    QTemporaryDir root;
    NembaProviderStore store(root.path(), std::make_shared<InMemoryCredentialStore>());
    EXPECT_TRUE(store.saveChatGPTCredential(signIn.delivered.first()));
    ASSERT_TRUE(store.chatGPTCredential());
    EXPECT_EQ(store.chatGPTCredential()->access, auth.lastAccess());
    EXPECT_EQ(store.chatGPTCredential()->accountId, auth.accountID);

    // Declined on OpenAI's page: the row shows the helper's sentence.
    auth.outcome = FakeOpenAIAuth::Outcome::deny;
    // A second SignIn starts with an empty delivered list, so the check that nothing was handed
    // over is not disturbed by the first sign-in.
    SignIn declined(QStringLiteral(NEMBA_AGENT_HELPER), environment);
    declined.run();
    EXPECT_EQ(declined.login.failure(), QStringLiteral("OpenAI did not approve the sign-in. Connect again for a new code."));
    EXPECT_TRUE(declined.delivered.isEmpty());
}

} // namespace
} // namespace nemba::test
