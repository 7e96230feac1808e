/*
 * Checks the plain records under the registry without building a registry. Paired computers go
 * through JSON in both directions, with exact bytes on the way out and a specific error kind for
 * each malformed input. Status values and a fresh runtime are checked for their words, equality
 * and empty defaults. The last test pins the services and deadlines of the live dependency set, so
 * a changed default shows up here first.
 */
#include "AgentRuntime.h"
#include "KeychainCredentialStore.h"
#include "PairedComputer.h"
#include "PairedComputerStatus.h"
#include "RegistryDependencies.h"

#include "fakes/TestBackendFactory.h"
#include "fakes/TestComputerTransport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

// Malformed input leaves as a thrown DecodingError, which the rejection test relies on.
PairedComputer decodeComputer(const char *json)
{
    return decodeJson<PairedComputer>(QByteArray(json));
}

} // namespace

TEST(PairedComputer, StoredFormLeavesTheSecretOut)
{
    PairedComputer computer{QStringLiteral("C1"), QStringLiteral("Studio"), QStringLiteral("tkt"), QByteArray("s3cret"),
                            std::nullopt};
    // The comparison is byte for byte: keys in alphabetical order, no spaces, and an absent token
    // leaves out its key instead of writing null.
    EXPECT_EQ(encodeJson(computer), QByteArray(R"({"id":"C1","name":"Studio","ticket":"tkt"})"));

    // The length is given explicitly, so the token is exactly the bytes 01 02, written as "AQI="
    // in base64.
    computer.lastRegisteredDeviceToken = QByteArray("\x01\x02", 2);
    EXPECT_EQ(encodeJson(computer), QByteArray(R"({"id":"C1","lastRegisteredDeviceToken":"AQI=","name":"Studio","ticket":"tkt"})"));
}

TEST(PairedComputer, ReadsStoredFormsOfThisAndOlderReleases)
{
    // An older record carries its secret inline, and "czNjcmV0" decodes to "s3cret". It must still
    // be read, although encoding never writes it back, as the last check shows.
    const PairedComputer legacy = decodeComputer(R"({"id":"C1","name":"Studio","ticket":"tkt","secret":"czNjcmV0"})");
    EXPECT_EQ(legacy.secret, QByteArray("s3cret"));
    EXPECT_FALSE(legacy.lastRegisteredDeviceToken.has_value());

    const PairedComputer current = decodeComputer(R"({"id":"C1","name":"Studio","ticket":"tkt","lastRegisteredDeviceToken":"AQI="})");
    // A record without the key decodes to an empty secret and is not an error.
    EXPECT_TRUE(current.secret.isEmpty());
    EXPECT_EQ(current.lastRegisteredDeviceToken, QByteArray("\x01\x02", 2));

    // Written again, an absent token stays absent.
    EXPECT_EQ(encodeJson(legacy), QByteArray(R"({"id":"C1","name":"Studio","ticket":"tkt"})"));
}

TEST(PairedComputer, RejectsIncompleteOrMistypedRecords)
{
    // A missing key and a key holding null are different errors: no "ticket" gives keyNotFound,
    // while "ticket":null gives valueNotFound. The secret may be left out, but if present it must
    // be a string, so 5 is a typeMismatch.
    const struct
    {
        const char *json;
        DecodingError::Kind kind;
    } cases[] = {
        {R"({"id":"C1","name":"Studio"})", DecodingError::Kind::keyNotFound},
        {R"({"name":"Studio","ticket":"t"})", DecodingError::Kind::keyNotFound},
        {R"({"id":"C1","name":7,"ticket":"t"})", DecodingError::Kind::typeMismatch},
        {R"({"id":"C1","name":"Studio","ticket":"t","secret":5})", DecodingError::Kind::typeMismatch},
        {R"({"id":"C1","name":"Studio","ticket":null})", DecodingError::Kind::valueNotFound},
    };
    for (const auto &c : cases) {
        try {
            (void)decodeComputer(c.json);
            // Reached only when decoding succeeds. It is non-fatal, so the other cases still run.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
        }
    }
}

TEST(PairedComputer, EqualityCoversEveryField)
{
    // The name holds é as one code point, while `decomposedName` below spells it as e plus a
    // combining accent. A plain QString comparison calls these different, so equality has to treat
    // canonically equivalent names as the same.
    const PairedComputer base{QStringLiteral("C1"), QStringLiteral("Caf\u00e9"), QStringLiteral("t"), QByteArray("s"), std::nullopt};
    PairedComputer withToken = base;
    withToken.lastRegisteredDeviceToken = QByteArray("tok");
    PairedComputer otherSecret = base;
    otherSecret.secret = QByteArray("x");
    PairedComputer decomposedName = base;
    decomposedName.name = QStringLiteral("Cafe\u0301"); // the same name, decomposed

    EXPECT_EQ(base, PairedComputer(base));
    EXPECT_NE(base, withToken);
    EXPECT_NE(base, otherSecret);
    EXPECT_EQ(base, decomposedName);
    PairedComputer emptyToken = base;
    emptyToken.lastRegisteredDeviceToken = QByteArray();
    EXPECT_NE(base, emptyToken); // an empty token is still a token
}

TEST(PairedComputerStatus, LogWordsAndEquality)
{
    EXPECT_EQ(PairedComputerStatus::offline(QStringLiteral("x")).logWord(), QStringLiteral("offline"));
    EXPECT_EQ(PairedComputerStatus::unknown().logWord(), QStringLiteral("unknown"));
    EXPECT_EQ(PairedComputerStatus::connecting().logWord(), QStringLiteral("connecting"));
    EXPECT_EQ(PairedComputerStatus::connected().logWord(), QStringLiteral("connected"));
    // The static form also takes an absent status, which logs as "none" and so stays distinct from
    // "unknown".
    EXPECT_EQ(PairedComputerStatus::logWord(std::nullopt), QStringLiteral("none"));

    EXPECT_EQ(PairedComputerStatus::offline(QStringLiteral("a")), PairedComputerStatus::offline(QStringLiteral("a")));
    // The reason is part of an offline status, so a new reason alone makes it a different value.
    EXPECT_NE(PairedComputerStatus::offline(QStringLiteral("a")), PairedComputerStatus::offline(QStringLiteral("b")));
    EXPECT_NE(PairedComputerStatus::unknown(), PairedComputerStatus::connecting());
}

TEST(AgentRuntime, StartsWithNothingBuilt)
{
    const AgentRuntime runtime;
    EXPECT_EQ(runtime.instance, nullptr);
    EXPECT_FALSE(runtime.instanceGeneration);
    EXPECT_FALSE(runtime.instanceTarget);
    EXPECT_EQ(runtime.route, nullptr);
    EXPECT_FALSE(runtime.routeRevision);
    EXPECT_FALSE(runtime.target);
    EXPECT_FALSE(runtime.connectRequest);
}

TEST(RegistryDependencies, LiveSetUsesTheKeychainAndLiveDeadlines)
{
    auto factory = std::make_shared<test::TestBackendFactory>();
    auto transport = std::make_shared<test::TestComputerTransport>();
    // The null third argument stands for no device token provider. The checks below expect a
    // provider object all the same, one that yields no token.
    const RegistryDependencies deps = RegistryDependencies::live(factory, transport, nullptr);

    EXPECT_NE(dynamic_cast<KeychainCredentialStore *>(deps.credentials.get()), nullptr);
    EXPECT_EQ(deps.backendFactory, factory);
    EXPECT_EQ(deps.computerTransport, transport);
    ASSERT_NE(deps.deviceTokenProvider, nullptr);
    EXPECT_FALSE(test::runSync(deps.deviceTokenProvider->deviceToken()).has_value());
    EXPECT_TRUE(deps.monitorsNetwork);
    EXPECT_EQ(deps.pathSettleDelay, 750ms);
    EXPECT_EQ(deps.probeDeadline, 15s);
    EXPECT_EQ(deps.agentCheckDeadline, 20s);
    EXPECT_EQ(deps.downPathProbeInterval, 15s);
    // The recovery deadline and the deadline clock stay unset in the live set, unlike the fixed
    // durations above.
    EXPECT_FALSE(deps.recoveryProbeDeadline.has_value());
    EXPECT_EQ(deps.deadlineClock, nullptr);

    // The injected time is bracketed by two readings of the system clock, which shows that now()
    // follows it without expecting an exact instant.
    const Instant before = Clock::system().now();
    const Instant now = deps.now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, Clock::system().now());

    // Each live set has services of its own.
    EXPECT_NE(RegistryDependencies::live(factory, transport, nullptr).credentials, deps.credentials);
}
