/*
 * Checks the relay client over HTTP against a fake relay: what it sends to register and push, how
 * it signs, and how it turns answers into outcomes or errors. Most tests register first and then
 * push with the returned grant and origin, since the client compares that origin with its own
 * before sending. The remaining tests cover what these calls rest on: the accepted relay URLs, the
 * limit on an answer's size, the exact bytes that are signed and the rule for renewing a grant.
 */
#include "PushRelay.h"

#include "FakePushRelay.h"
#include "FloodingHttpServer.h"
#include "TestSupport.h"

#include "foundation/system/Crypto.h"

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using PushRelayClientKind = PushRelayOutcome::Kind;

class PushRelayClientTest : public ::testing::Test
{
protected:
    FakePushRelay relay;
    // The Ed25519 private key of the gateway; the relay receives the matching public key at
    // registration and checks push signatures with it.
    QByteArray identityKey = crypto::randomBytes(32);
    std::shared_ptr<PushRelayTransport> transport = networkPushRelayTransport();
    // The leading zero byte shows that the hex form keeps both of its digits, as 00a1ff.
    const QByteArray deviceToken = QByteArray::fromHex("00a1ff");

    GatewayPushRelayClient client(QUrl base = {})
    {
        // The fixed time makes the signed timestamp predictable; the default expiration in pushed
        // lies 3,600 seconds after it.
        return GatewayPushRelayClient(base.isEmpty() ? relay.baseURL() : base, transport, identityKey,
                                      [] { return qint64(1'750'000'000); });
    }

    PushRegistration registered()
    {
        auto relayClient = client();
        return runSync(relayClient.register_(deviceToken, QStringLiteral("production"), std::nullopt));
    }

    PushRelayOutcome pushed(const PushRegistration &registration, std::optional<QString> pushType = QStringLiteral("alert"),
                            std::optional<qint64> priority = 10, std::optional<qint64> expiration = 1'750'003'600)
    {
        auto relayClient = client();
        return runSync(relayClient.push(registration.grant.grant, registration.origin, QByteArray("payload"),
                                        pushType, priority, expiration));
    }
};

TEST_F(PushRelayClientTest, RegistrationSendsTokenAndKeyAndReturnsTheGrantWithItsOrigin)
{
    const PushRegistration registration = registered();
    EXPECT_EQ(registration.grant, (PushGrantResponse{QStringLiteral("grant-1"), relay.issuedAt, relay.expiresAt}));
    EXPECT_EQ(registration.origin, relay.origin());

    ASSERT_EQ(relay.registrations().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(relay.server().requests().constFirst().body).object();
    EXPECT_EQ(body.value(QStringLiteral("deviceToken")).toString(), QStringLiteral("00a1ff"));
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString(), QStringLiteral("apns"));
    // 32 key bytes take 44 Base64 characters, the last one being padding.
    EXPECT_EQ(body.value(QStringLiteral("publicKey")).toString().size(), 44);
    EXPECT_EQ(relay.registrations().constFirst().publicKey, crypto::ed25519PublicKey(identityKey));
    EXPECT_EQ(body.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
    // An option without a value is left out of the body altogether.
    EXPECT_FALSE(body.contains(QStringLiteral("topic")));
    EXPECT_EQ(relay.server().requests().constFirst().header("Content-Type"), QByteArray("application/json"));
}

TEST_F(PushRelayClientTest, RegistrationSucceedsOnlyWith200AndACompleteGrant)
{
    // The answers are used in order: the loop below takes the first two, and the last check takes
    // the third.
    relay.scriptRegister({{201, QByteArray("{\"grant\":\"g\",\"issuedAt\":1,\"expiresAt\":2}")},
                          {403, QByteArray("{\"error\":\"forbidden\"}")},
                          {200, QByteArray("{\"grant\":\"g\",\"issuedAt\":1}")}});
    // Status 201 is refused although its body holds a complete grant. The reason comes from the
    // error field and stays absent when the body has none.
    for (const auto &[status, reason] : {std::pair(201, std::optional<QString>()),
                                         std::pair(403, std::optional(QStringLiteral("forbidden")))}) {
        try {
            (void)registered();
            ADD_FAILURE() << status << " registered";
        } catch (const PushRelayError &error) {
            EXPECT_EQ(error.kind(), PushRelayError::Kind::rejected);
            EXPECT_EQ(error.status(), status);
            EXPECT_EQ(error.reason(), reason);
        }
    }
    // The status is right but expiresAt is missing, so this is a decoding failure and not a
    // rejection by the relay.
    EXPECT_THROW((void)registered(), DecodingError);
}

TEST_F(PushRelayClientTest, PushIsSignedAndItsAnswerMappedByStatus)
{
    const struct
    {
        // An answer without a body lets the fake relay write its usual one, which carries apns-1;
        // an empty body is sent as it is. Status 200 counts as sent even when the body cannot be
        // read, merely without ids.
        FakePushRelay::Answer answer;
        // Of the 401 answers only the exact codes grant_expired and invalid_grant mean a bad
        // grant. GRANT_EXPIRED in capitals or an empty body gives a plain failure, while 410 means
        // unregistered whatever its body says.
        PushRelayOutcome outcome;
    } cases[] = {
        {{200, std::nullopt}, PushRelayOutcome::sent(QStringLiteral("apns-1"))},
        {{200, QByteArray()}, PushRelayOutcome::sent()},
        {{200, QByteArray("not json")}, PushRelayOutcome::sent()},
        {{200, QByteArray("{\"apnsId\":\"a\",\"apnsUniqueId\":\"u\"}")},
         PushRelayOutcome::sent(QStringLiteral("a"), QStringLiteral("u"))},
        {{401, QByteArray("{\"error\":\"grant_expired\"}")}, PushRelayOutcome::grantInvalid(QStringLiteral("grant_expired"))},
        {{401, QByteArray("{\"error\":\"invalid_grant\"}")}, PushRelayOutcome::grantInvalid(QStringLiteral("invalid_grant"))},
        {{401, QByteArray("{\"error\":\"GRANT_EXPIRED\"}")}, PushRelayOutcome::failed(401, QStringLiteral("GRANT_EXPIRED"))},
        {{401, QByteArray()}, PushRelayOutcome::failed(401, std::nullopt)},
        {{410, QByteArray("{\"error\":\"whatever\"}")}, PushRelayOutcome::unregistered()},
        {{500, QByteArray("{\"error\":\"apns down\"}")}, PushRelayOutcome::failed(500, QStringLiteral("apns down"))},
    };
    const PushRegistration registration = registered();
    for (const auto &c : cases) {
        relay.scriptPush({c.answer});
        const qsizetype before = relay.pushes().size();
        EXPECT_EQ(pushed(registration), c.outcome) << c.answer.status;
        // The client makes one request per call, even for a 500; repeating is left to its caller.
        ASSERT_EQ(relay.pushes().size(), before + 1) << "a single attempt";
        EXPECT_TRUE(relay.pushes().constLast().signatureValid);
    }
    const QJsonObject body = relay.pushes().constLast().body;
    EXPECT_EQ(relay.pushes().constLast().payload, QByteArray("payload"));
    EXPECT_EQ(body.value(QStringLiteral("timestamp")).toInteger(), 1'750'000'000);
    EXPECT_EQ(body.value(QStringLiteral("pushType")).toString(), QStringLiteral("alert"));
    EXPECT_EQ(body.value(QStringLiteral("priority")).toInteger(), 10);
    EXPECT_EQ(body.value(QStringLiteral("expiration")).toInteger(), 1'750'003'600);
    // An Ed25519 signature has 64 bytes, which take 88 Base64 characters.
    EXPECT_EQ(body.value(QStringLiteral("signature")).toString().size(), 88);
    // The signed fields stand directly in the body, not in an object of their own.
    EXPECT_FALSE(body.contains(QStringLiteral("fields")));
}

TEST_F(PushRelayClientTest, AbsentOptionsAreLeftOutAndSignedAsEmptyItems)
{
    const PushRegistration registration = registered();
    EXPECT_EQ(pushed(registration, std::nullopt, std::nullopt, std::nullopt).kind, PushRelayClientKind::sent);
    const QJsonObject body = relay.pushes().constLast().body;
    for (const char *key : {"pushType", "priority", "expiration"})
        EXPECT_FALSE(body.contains(QLatin1String(key))) << key;
    // Each absent option still takes its place among the signed items as a zero length, so the
    // relay can rebuild the same bytes from a body that lacks the keys.
    EXPECT_TRUE(FakePushRelay::signedItems(body).endsWith("0:0:0:"));
    EXPECT_TRUE(relay.pushes().constLast().signatureValid);
}

TEST_F(PushRelayClientTest, AGrantOfAnotherOriginIsNeverPresented)
{
    const PushRegistration registration = registered();
    // Forgets the registration request, so that an empty list below proves the push was never
    // sent.
    relay.server().clearRequests();
    PushRegistration elsewhere = registration;
    // Origins are compared as exact text: even a difference in case, which a URL's scheme and host
    // would permit, is a mismatch.
    elsewhere.origin = registration.origin.toUpper();
    EXPECT_EQ(pushed(elsewhere), PushRelayOutcome::originMismatch(registration.origin, elsewhere.origin));
    EXPECT_TRUE(relay.server().requests().isEmpty());
}

TEST_F(PushRelayClientTest, BaseURLPathLosesItsTrailingSlashes)
{
    for (const auto &[base, target] : {std::pair(QStringLiteral("/relay///"), QByteArray("/relay/v1/register")),
                                       std::pair(QString(), QByteArray("/v1/register")),
                                       std::pair(QStringLiteral("/"), QByteArray("/v1/register"))}) {
        // Each case makes its own registration, so the earlier request has to go before the target
        // is read.
        relay.server().clearRequests();
        auto relayClient = client(QUrl(relay.baseURL().toString() + base));
        (void)runSync(relayClient.register_(deviceToken, std::nullopt, std::nullopt));
        ASSERT_EQ(relay.server().requests().size(), 1);
        EXPECT_EQ(relay.server().requests().constFirst().target, target) << base.toStdString();
    }
}

TEST_F(PushRelayClientTest, OnlyHttpsRelaysAreUsed)
{
    const struct
    {
        QString url;
        bool accepted;
        QString origin;
    } cases[] = {
        {QStringLiteral("https://relay.example"), true, QStringLiteral("https://relay.example")},
        {QStringLiteral("HTTPS://relay.example:8443/base"), true, QStringLiteral("https://relay.example:8443")},
        {QStringLiteral("https://relay.example:443"), true, QStringLiteral("https://relay.example:443")},
        {QStringLiteral("http://127.0.0.1:8080"), false, {}},
        {QStringLiteral("http://localhost"), false, {}},
        {QStringLiteral("relay.example"), false, {}},
        {QStringLiteral("wss://relay.example"), false, {}},
        {QString(), false, {}},
    };
    for (const auto &c : cases) {
        const QUrl url(c.url);
        if (c.accepted) {
            EXPECT_NO_THROW(validatePushRelayURL(url)) << c.url.toStdString();
            EXPECT_EQ(pushRelayOrigin(url), c.origin);
            continue;
        }
        try {
            validatePushRelayURL(url);
            ADD_FAILURE() << c.url.toStdString() << " accepted";
        } catch (const PushRelayURLError &error) {
            // The same kind is reported for each refused URL, whether it has another scheme, no
            // scheme or no text at all.
            EXPECT_EQ(error.kind(), PushRelayURLError::Kind::insecureNonLocalhost);
            EXPECT_EQ(error.url(), url.toString());
        }
    }
    // The build names no relay: every call fails before anything is sent.
    LivePushRelayRegistering live;
    EXPECT_THROW((void)runSync(live.register_(deviceToken, std::nullopt, std::nullopt, identityKey)), PushRelayURLError);
}

TEST_F(PushRelayClientTest, AKeyOtherThan32BytesSendsNothing)
{
    LivePushRelayRegistering live({relay.baseURL(), transport, {}});
    // One byte short of a key. The request list checked next shows that the call failed before
    // reaching the relay.
    EXPECT_ANY_THROW((void)runSync(live.register_(deviceToken, std::nullopt, std::nullopt, QByteArray(31, 'k'))));
    EXPECT_TRUE(relay.server().requests().isEmpty());
}

TEST(PushRelayTransportTest, AnAnswerThatNeverEndsIsCutAtItsLimit)
{
    // The header gives no content length, so the client cannot tell the size beforehand and has to
    // count while reading. The JSON string is left open, so the answer never becomes complete.
    FloodingHttpServer flood("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"apnsId\":\"",
                             QByteArray(64 * 1024, 'a'), std::chrono::milliseconds(0), std::chrono::seconds(60));
    const std::shared_ptr<PushRelayTransport> transport = networkPushRelayTransport();
    bool ended = false;
    std::exception_ptr failure;
    // The lambda captures nothing because it is a temporary that is gone once the coroutine
    // suspends. The transport and request are kept by value in the coroutine, while ended and
    // failure refer to locals that must outlive it.
    auto sending = [](std::shared_ptr<PushRelayTransport> transport, PushRelayRequest request, bool &ended,
                      std::exception_ptr &failure) -> QCoro::Task<> {
        try {
            (void)co_await transport->send(std::move(request));
        } catch (...) {
            // The task is not awaited for its result, so the exception is kept here and examined
            // after the flood has stopped.
            failure = std::current_exception();
        }
        ended = true;
    }(transport, PushRelayRequest{QUrl(QStringLiteral("http://127.0.0.1:%1/v1/push").arg(flood.port())), "{}"}, ended,
      failure);
    // The answer's bound, Qt's read buffer and its socket's, with room to spare: never the flood.
    constexpr qint64 bound = 1024 * 1024;
    // The second condition ends the wait for a client that reads on without limit, so the test
    // fails on the next check and does not run on.
    EXPECT_TRUE(waitUntil([&] { return ended || flood.bytesTaken() > bound; }));
    EXPECT_LT(flood.bytesTaken(), bound) << "the answer was read on past its bound";
    flood.stop();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    try {
        std::rethrow_exception(failure);
    } catch (const PushRelayError &error) {
        // The cut has to be reported as an answer that is too large, not as a broken connection.
        EXPECT_EQ(error.kind(), PushRelayError::Kind::answerTooLarge);
        EXPECT_EQ(error.description(), QStringLiteral("The push relay sent an answer longer than 64 KB."));
    } catch (...) {
        ADD_FAILURE() << "failed otherwise: " << describeError(std::current_exception()).toStdString();
    }
}

TEST(PushSignedFieldsTest, SignedBytesCountUtf8BytesAndWriteAbsentItemsEmpty)
{
    const struct
    {
        PushSignedFields fields;
        // Each item is its length in bytes, a colon and its text: 1234 becomes 4:1234, alert
        // 5:alert, and an absent item 0:. The second case counts 1 + 2 + 4 = 7 UTF-8 bytes for
        // three characters, and shows that a present zero is 1:0. Its literals are split because a
        // hex escape would otherwise take in the digit that follows.
        QByteArray bytes;
    } cases[] = {
        {{QStringLiteral("GGG"), QStringLiteral("PPPPPPPP"), 1234, QStringLiteral("alert"), 10, std::nullopt},
         "3:GGG8:PPPPPPPP4:12345:alert2:100:"},
        {{QStringLiteral("g\u00e9\U0001F600"), QStringLiteral("p"), -5, QStringLiteral("\u00e4"), std::nullopt, 0},
         "7:g\xc3\xa9\xf0\x9f\x98\x80" "1:p2:-52:\xc3\xa4" "0:1:0"},
        {{QString(), QString(), 0, std::nullopt, std::nullopt, std::nullopt}, "0:0:1:00:0:0:"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.fields.signingBytes(), c.bytes);
        EXPECT_EQ(decodeJson<PushSignedFields>(encodeJson(c.fields)), c.fields);
    }
}

TEST(PushGrantRenewalTest, RenewsWithThreeDaysOrLessLeft)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Without secondsLeft the expiry stays unset, which is a case of its own below.
    const auto phone = [&](std::optional<QString> grant, std::optional<qint64> secondsLeft) {
        PairedPhone record;
        record.pushGrant = std::move(grant);
        if (secondsLeft)
            record.pushGrantExpiresAt = now.addSecs(*secondsLeft);
        return record;
    };
    const QString grant = QStringLiteral("g");
    // The limit of 3 * 86,400 seconds is included, as the delivery tests expect as well.
    EXPECT_TRUE(needsPushGrantRenewal(phone(grant, 259'200), now));
    EXPECT_FALSE(needsPushGrantRenewal(phone(grant, 259'201), now));
    EXPECT_TRUE(needsPushGrantRenewal(phone(grant, -10), now));
    // 900,000 seconds are more than ten days, so here it is the empty or absent grant that asks
    // for renewal, not the expiry.
    EXPECT_TRUE(needsPushGrantRenewal(phone(QString(), 900'000), now));
    EXPECT_TRUE(needsPushGrantRenewal(phone(std::nullopt, 900'000), now));
    EXPECT_TRUE(needsPushGrantRenewal(phone(grant, std::nullopt), now));
}

} // namespace
} // namespace nemba::test
