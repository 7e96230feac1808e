#include "foundation/system/Log.h"
#include "services/WireHelpers.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {
NEMBA_LOGGING_CATEGORY(lcTest, "test")
}

TEST(Log, ForwardsEveryLineScrubbed)
{
    struct Line
    {
        LogLevel level;
        QString category;
        QString message;
    };
    QList<Line> lines;
    LogForwarding::install([&](LogLevel level, const char *category, const QString &message) {
        lines.append({level, QString::fromUtf8(category), message});
    });
    logError(QStringLiteral("key sk-123456789 rejected"), lcTest());
    logInfo(QStringLiteral("hello"), lcTest());
    logWarning(QStringLiteral("careful"), lcTest());
    logDebug(QStringLiteral("debug lines stay local"), lcTest());
    LogForwarding::install({});
    logError(QStringLiteral("not forwarded"), lcTest());

    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].category, QStringLiteral("com.quellbrook.nemba.test"));
    EXPECT_EQ(lines[0].message, QStringLiteral("key [redacted] rejected"));
    EXPECT_EQ(lines[1].level, LogLevel::info);
    EXPECT_EQ(lines[2].level, LogLevel::warning);
}

TEST(LogScrubber, RedactsSecretShapedText)
{
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: [redacted]"},
        {"authorization=Bearer abc.def.ghi; next", "authorization=[redacted]"},
        {"{\"Authorization\": \"Token abc123\"}", "{\"Authorization\": [redacted]"},
        {"sent Bearer eyJhbGciOi.x_y-z to the gateway", "sent Bearer [redacted] to the gateway"},
        {"fetching https://user:hunter2@example.com/v1", "fetching https://[redacted]@example.com/v1"},
        {"git clone https://ghtoken@host/repo", "git clone https://[redacted]@host/repo"},
        {"agent --api-key abc123secret --verbose", "agent --api-key [redacted] --verbose"},
        // After a credential's key and its "=" or ":", the rest of the line goes.
        {"agent --token=abc123 -x", "agent --token=[redacted]"},
        {"run --password 'p w' now", "run --password [redacted] now"},
        {"{\"api_key\": \"abc\\\"def\", \"model\": \"m\"}", "{\"api_key\": [redacted]"},
        {"client_secret=abc&x=1", "client_secret=[redacted]"},
        {"auth=xoxb-1234-5678-abcd", "auth=[redacted]"},
        {"HTTP 401: Incorrect API key provided: sk-proj-ABCdef123456", "HTTP 401: Incorrect API key provided: [redacted]"},
        {"token ghp_0123456789abcdefABCDEF0123 leaked", "token [redacted] leaked"},
        {"slack xoxp-99-88-77aa", "slack [redacted]"},
        {"aws AKIAABCDEFGHIJKLMNOP here", "aws [redacted] here"},
        // Text quoted with escapes, as error descriptions quote standard error.
        {"out\\n--token abc\\nX_TOKEN=zzz9 {\\\"secret\\\": \\\"q\\\"}",
         "out\\n--token [redacted]\\nX_TOKEN=[redacted]"},
        // Ordinary text stays as it is.
        {"author: Ada; keyboard: us; tokens: 12; monkeys=3", "author: Ada; keyboard: us; tokens: 12; monkeys=3"},
        {"keychain load backend.d1 failed: no answer", "keychain load backend.d1 failed: no answer"},
        {"see https://example.com/a@b", "see https://example.com/a@b"},
        {"Basic setup finished", "Basic setup finished"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LogScrubber::scrub(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected)) << c.input;
    }
}

TEST(LogScrubber, RedactsNotedValuesWhateverTheirShape)
{
    LogScrubber::noteSecret(QStringLiteral("plain words 42"));
    LogScrubber::noteSecret(QStringLiteral("abc")); // too short to redact safely
    EXPECT_EQ(LogScrubber::scrub(QStringLiteral("echo: plain words 42!")), QStringLiteral("echo: [redacted]!"));
    EXPECT_EQ(LogScrubber::scrub(QStringLiteral("abc")), QStringLiteral("abc"));

    // A longer secret that contains a shorter one goes whole.
    LogScrubber::noteSecret(QStringLiteral("Zq9Zq9"));
    LogScrubber::noteSecret(QStringLiteral("Zq9Zq9-extended"));
    EXPECT_EQ(LogScrubber::scrub(QStringLiteral("<Zq9Zq9-extended>")), QStringLiteral("<[redacted]>"));
}

// The forms a server echoes a key in, in error text that is shown and stored:
// only the noted value is redacted, never words around it.
TEST(LogScrubber, RedactsTheEchoedFormsOfANotedValue)
{
    LogScrubber::noteSecret(QStringLiteral("Key/With+Odd=Bytes9Q7"));
    const struct
    {
        const char *what;
        const char *input;
        const char *expected;
    } cases[] = {
        {"as written", "Incorrect key: Key/With+Odd=Bytes9Q7.", "Incorrect key: [redacted]."},
        {"JSON-escaped", R"({"message":"bad Key\/With+Odd=Bytes9Q7"})", R"({"message":"bad [redacted]"})"},
        {"percent-encoded", "GET /check?key=Key%2FWith%2BOdd%3DBytes9Q7 failed", "GET /check?key=[redacted] failed"},
        {"upper-cased", "KEY KEY/WITH+ODD=BYTES9Q7 REFUSED", "KEY [redacted] REFUSED"},
        {"cut by a limit", "provided: Key/With+Odd\u2026", "provided: [redacted]\u2026"},
        {"cut at the end", "provided: Key/With+Odd=B", "provided: [redacted]"},
        {"too short a prefix to tell", "provided: Key/With+Od\u2026", "provided: Key/With+Od\u2026"},
        {"a prefix not at a cut", "Key/With+Odd=B and more", "Key/With+Odd=B and more"},
        {"ordinary text", "key rotated; token count 12", "key rotated; token count 12"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LogScrubber::redactKnownSecrets(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected))
            << c.what;
    }
    // A summary cut at 280 characters leaves no prefix of the key either.
    const QString body = QString(262, QLatin1Char('x')) + QStringLiteral(" Key/With+Odd=Bytes9Q7");
    EXPECT_FALSE(httpErrorSummary(body).contains(QStringLiteral("Key/With"))) << httpErrorSummary(body).toStdString();
    EXPECT_FALSE(LogScrubber::scrub(body.left(279) + QChar(0x2026)).contains(QStringLiteral("Key/With")));
}
