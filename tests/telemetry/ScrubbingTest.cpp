// What the crash reporter's hooks leave of secrets in texts, tables, headers,
// spans, log records and metrics.
#include "TelemetryScrubbing.h"

#include "foundation/system/Log.h"

#include <gtest/gtest.h>

using namespace nemba;
namespace Scrubbing = nemba::TelemetryScrubbing;

namespace {

// A text as the log hook leaves it.
QString throughLogHook(const QString &text)
{
    // Only the body matters here; the other fields are filler. scrubLog changes the record in
    // place, so the result is read back from it.
    TelemetryLogRecord record{QStringLiteral("info"), text, {}, {}};
    Scrubbing::scrubLog(record);
    return record.body;
}

// Wraps `leaf` in `depth` maps, each under the key "inner": nested(2, 7) is {inner: {inner: 7}},
// and a depth of 0 gives the leaf itself.
QVariant nested(int depth, const QVariant &leaf)
{
    QVariant value = leaf;
    for (int i = 0; i < depth; ++i)
        value = QVariantMap{{QStringLiteral("inner"), value}};
    return value;
}

} // namespace

// The rules as seen from outside, one text per case. They ignore case; the bearer rule writes its
// word anew as "Bearer", while a key and its separator stay as they were typed.
TEST(TelemetryScrubbing, TextRulesThroughTheLogHook)
{
    // A key rule takes everything up to the end of the line. So "session-key=1 idempotency_key=2"
    // ends in a single marker that swallows the second pair, and the line after "secret: one"
    // survives. "tokens: 12" stays, because the s stands between the key name and the colon. For
    // key-shaped tokens the limit is exact: nine characters after the prefix stay, ten are
    // replaced.
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"got BeArEr abc.DEF_~+/-==", "got Bearer [redacted]"},
        {"Authorization: Bearer abc123", "Authorization: [redacted]"},
        {"password=hunter2", "password=[redacted]"},
        {"api_key\": \"v\"", "api_key\": [redacted]"},
        {"TOKEN = x", "TOKEN = [redacted]"},
        {"Token:x", "Token:[redacted]"},
        {"secret: one\nsecond line stays", "secret: [redacted]\nsecond line stays"},
        // No word boundary before the key name: the part before it stays.
        {"mytoken=abc", "mytoken=[redacted]"},
        {"x-api-key: abc", "x-api-key: [redacted]"},
        {"tokens: 12", "tokens: 12"},
        {"session-key=1 idempotency_key=2", "session-key=[redacted]"},
        {"proof: zz", "proof: [redacted]"},
        // Key-shaped tokens: ten characters after the prefix, at a word boundary.
        {"pk_ABCDEFGHI", "pk_ABCDEFGHI"},
        {"pk_ABCDEFGHIJ", "[redacted]"},
        {"rk-0123456789abc done", "[redacted] done"},
        {"xpk_ABCDEFGHIJKL", "xpk_ABCDEFGHIJKL"},
        {"nothing to see", "nothing to see"},
    };
    // Compared as std::string so that a failure prints readable text, with the input naming the
    // case.
    for (const auto &c : cases)
        EXPECT_EQ(throughLogHook(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected)) << c.input;
}

TEST(TelemetryScrubbing, TablesRedactSensitiveKeysAndDeepValues)
{
    // Keys are compared in lower case and without hyphens or underscores, so "Api-Key", "api_key"
    // and "API_Key" all meet the same entry.
    EXPECT_EQ(Scrubbing::normalizedKey(QStringLiteral("API_Key")), QStringLiteral("apikey"));
    EXPECT_EQ(Scrubbing::normalizedKey(QStringLiteral("Set-Cookie")), QStringLiteral("setcookie"));

    TelemetryEvent event;
    // A sensitive key loses its whole value whatever the type, here a number, a list and a map.
    // The other entries check that harmless keys keep their values, while texts inside them still
    // go through the text rules.
    event.extra = QVariantMap{
        {QStringLiteral("Api-Key"), 42},
        {QStringLiteral("SESSION_KEY"), QVariantList{1, 2}},
        {QStringLiteral("pairingProof"), QVariantMap{{QStringLiteral("a"), 1}}},
        {QStringLiteral("tokens"), QStringLiteral("token: abc")},
        {QStringLiteral("count"), 3},
        {QStringLiteral("list"), QVariantList{QStringLiteral("Bearer zzz"), true}},
        {QStringLiteral("deep"), nested(10, 7)},
        {QStringLiteral("shallow"), nested(9, 7)},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("password"), QStringLiteral("p")}}},
    };
    // Works on the event in place; std::nullopt means that no commit is known.
    Scrubbing::scrubEvent(event, std::nullopt);
    const QVariantMap extra = *event.extra;
    const QVariant redacted = Scrubbing::redacted;
    EXPECT_EQ(extra.value(QStringLiteral("Api-Key")), redacted);
    EXPECT_EQ(extra.value(QStringLiteral("SESSION_KEY")), redacted);
    EXPECT_EQ(extra.value(QStringLiteral("pairingProof")), redacted);
    // The key "tokens" is not a sensitive one, so its text is kept and only the secret inside it
    // goes.
    EXPECT_EQ(extra.value(QStringLiteral("tokens")), QStringLiteral("token: [redacted]"));
    EXPECT_EQ(extra.value(QStringLiteral("count")), 3);
    // A list is scrubbed element by element, and the boolean keeps its type.
    EXPECT_EQ(extra.value(QStringLiteral("list")), (QVariantList{QStringLiteral("Bearer [redacted]"), true}));
    // The values of the extra table sit at depth 0: under eleven tables a value is at depth 10.
    EXPECT_EQ(extra.value(QStringLiteral("deep")), nested(10, redacted));
    // One level less than the case above: the 7 sits at depth 9, the last depth that is still
    // kept. The two cases together pin the limit.
    EXPECT_EQ(extra.value(QStringLiteral("shallow")), nested(9, 7));
    // Keys are checked inside inner tables too, not just at the top.
    EXPECT_EQ(extra.value(QStringLiteral("nested")), (QVariantMap{{QStringLiteral("password"), redacted}}));
}

TEST(TelemetryScrubbing, EventsKeepAllowedHeadersDropCookiesAndFlattenMessages)
{
    TelemetryEvent event;
    // The header names mix cases on purpose: "content-type" is in lower case and must still be
    // recognised as allowed.
    event.request = TelemetryRequest{{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                                      {QStringLiteral("User-Agent"), QStringLiteral("Nemba token=abc")},
                                      {QStringLiteral("X-Request-Id"), QStringLiteral("r1")},
                                      {QStringLiteral("Authorization"), QStringLiteral("Bearer abc")}},
                                     QStringLiteral("session=1"),
                                     QStringLiteral("https://x.example/?token=abc"),
                                     std::nullopt,
                                     QStringLiteral("secret=f")};
    event.transaction = QStringLiteral("password=abc");
    // The secret is in the formatted text and again in the parameters, so scrubbing the text alone
    // would still let it out.
    event.message = TelemetryMessage{QStringLiteral("failed with token=abc"), QStringLiteral("failed with %s"),
                                     {QStringLiteral("token=abc")}};
    // One exception has a value and one has none, to show that a missing value stays missing
    // instead of becoming an empty text or a marker.
    event.exceptions = {{QStringLiteral("E"), QStringLiteral("Bearer qq")}, {QStringLiteral("F"), std::nullopt}};
    event.context.insert(QStringLiteral("trace"), QVariantMap{{QStringLiteral("description"), QStringLiteral("Bearer d")},
                                                              {QStringLiteral("op"), QStringLiteral("gen_ai.chat")}});
    // Already holds a name, so adding the commit must extend this table and not replace it.
    event.context.insert(QStringLiteral("app"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Nemba")}});
    Scrubbing::scrubEvent(event, QStringLiteral("9fc20ab4e1d2"));

    const TelemetryRequest &request = *event.request;
    EXPECT_EQ(request.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    // Allowed values are kept as they are, not passed through the rules.
    EXPECT_EQ(request.headers.value(QStringLiteral("User-Agent")), QStringLiteral("Nemba token=abc"));
    // Harmless in itself, but not on the list of allowed headers. Whatever is not listed loses its
    // value, so a new secret header is covered without a rule of its own; the name stays visible.
    EXPECT_EQ(request.headers.value(QStringLiteral("X-Request-Id")), Scrubbing::redacted);
    // The whole value goes, scheme included, where the text rules would have left "Bearer
    // [redacted]".
    EXPECT_EQ(request.headers.value(QStringLiteral("Authorization")), Scrubbing::redacted);
    EXPECT_FALSE(request.cookies);
    // The address is treated as plain text, so the part before the token survives and still tells
    // which page was asked for.
    EXPECT_EQ(request.url, QStringLiteral("https://x.example/?token=[redacted]"));
    EXPECT_FALSE(request.queryString);
    EXPECT_EQ(request.fragment, QStringLiteral("secret=[redacted]"));
    EXPECT_EQ(event.transaction, QStringLiteral("password=[redacted]"));
    ASSERT_TRUE(event.message);
    EXPECT_EQ(event.message->formatted, QStringLiteral("failed with token=[redacted]"));
    // Just the formatted, scrubbed text is left of the message; the template and its parameters
    // are dropped rather than scrubbed.
    EXPECT_FALSE(event.message->templateText);
    EXPECT_TRUE(event.message->parameters.isEmpty());
    EXPECT_EQ(event.exceptions[0].value, QStringLiteral("Bearer [redacted]"));
    EXPECT_FALSE(event.exceptions[1].value);
    const QVariantMap trace = event.context.value(QStringLiteral("trace")).toMap();
    EXPECT_EQ(trace.value(QStringLiteral("description")), QStringLiteral("Bearer [redacted]"));
    // The operation name carries no secret and passes unchanged next to the scrubbed description.
    EXPECT_EQ(trace.value(QStringLiteral("op")), QStringLiteral("gen_ai.chat"));
    const QVariantMap app = event.context.value(QStringLiteral("app")).toMap();
    EXPECT_EQ(app.value(QStringLiteral("git_sha")), QStringLiteral("9fc20ab4e1d2"));
    EXPECT_EQ(app.value(QStringLiteral("name")), QStringLiteral("Nemba"));

    TelemetryEvent plain;
    Scrubbing::scrubEvent(plain, std::nullopt);
    // Without a commit no app table is created just to be left empty.
    EXPECT_FALSE(plain.context.contains(QStringLiteral("app")));
}

TEST(TelemetryScrubbing, SpansBreadcrumbsAndAttributes)
{
    TelemetrySpanRecord span;
    span.description = QStringLiteral("chat token=abc");
    // The token count checks against redacting too much: its key contains "token" but is not a
    // sensitive key, so the number 12 must come through as a number.
    span.data = {{QStringLiteral("gen_ai.agent.name"), QStringLiteral("Ada")},
                 {QStringLiteral("authorization"), QStringLiteral("x")},
                 {QStringLiteral("gen_ai.usage.input_tokens"), 12}};
    span.tags = {{QStringLiteral("role"), QStringLiteral("mac_client")}, {QStringLiteral("secret"), QStringLiteral("s")}};
    Scrubbing::scrubSpan(span);
    EXPECT_EQ(span.description, QStringLiteral("chat token=[redacted]"));
    EXPECT_EQ(span.data.value(QStringLiteral("gen_ai.agent.name")), QStringLiteral("Ada"));
    EXPECT_EQ(span.data.value(QStringLiteral("authorization")), Scrubbing::redacted);
    EXPECT_EQ(span.data.value(QStringLiteral("gen_ai.usage.input_tokens")), 12);
    EXPECT_EQ(span.tags.value(QStringLiteral("role")), QStringLiteral("mac_client"));
    EXPECT_EQ(span.tags.value(QStringLiteral("secret")), Scrubbing::redacted);

    // The message and the data table are scrubbed separately: the message by the text rules, the
    // cookie entry by its key, though its value is only a number.
    TelemetryBreadcrumb crumb{QStringLiteral("Bearer abc"), QVariantMap{{QStringLiteral("cookie"), 1}}, {}};
    Scrubbing::scrubBreadcrumb(crumb);
    EXPECT_EQ(crumb.message, QStringLiteral("Bearer [redacted]"));
    EXPECT_EQ(crumb.data->value(QStringLiteral("cookie")), Scrubbing::redacted);

    TelemetryMetric metric;
    // One attribute for each way a value can go: kept, redacted by its key, scrubbed inside a
    // list, and passed through as a boolean.
    metric.attributes = {{QStringLiteral("result"), QStringLiteral("ok")},
                         {QStringLiteral("token"), QStringLiteral("abc")},
                         {QStringLiteral("list"), QStringList{QStringLiteral("Bearer q"), QStringLiteral("b")}},
                         {QStringLiteral("automatic"), true}};
    Scrubbing::scrubMetric(metric);
    EXPECT_EQ(metric.attributes.value(QStringLiteral("result")), QStringLiteral("ok"));
    EXPECT_EQ(metric.attributes.value(QStringLiteral("token")), Scrubbing::redacted);
    // The list stays a list of strings, and only the element that held a secret has changed.
    EXPECT_EQ(metric.attributes.value(QStringLiteral("list")),
              (QStringList{QStringLiteral("Bearer [redacted]"), QStringLiteral("b")}));
    EXPECT_EQ(metric.attributes.value(QStringLiteral("automatic")), true);
}
