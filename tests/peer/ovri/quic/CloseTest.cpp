#include "QuicFixture.h"

#include <limits>

namespace nemba::ovri {
namespace {

using namespace testing;

constexpr std::int64_t twoTo62 = std::int64_t(1) << 62;

TEST(CloseTest, RejectedCodesLeaveTheConnectionOpen)
{
    auto pair = connectPair();
    struct Case
    {
        std::int64_t code;
        const char *message;
    };
    for (const Case &c : {Case{-1, "error_code must be >= 0"}, Case{twoTo62, "VarIntBoundsExceeded"},
                          Case{std::numeric_limits<std::int64_t>::max(), "VarIntBoundsExceeded"}}) {
        const OvriError error = failureOf([&] { pair.clientConn->close(c.code, QByteArray()); });
        EXPECT_EQ(error.kind(), OvriErrorKind::InvalidInput) << c.code;
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message)) << c.code;
        EXPECT_EQ(error.debug_message(), error.message());
        EXPECT_EQ(pair.clientConn->close_reason(), std::nullopt);
    }
    // The largest code is taken, and travels to the peer.
    pair.clientConn->close(twoTo62 - 1, QByteArray());
    EXPECT_EQ(wait(pair.clientConn->closed()), QStringLiteral("closed"));
    EXPECT_EQ(wait(pair.serverConn->closed()), QStringLiteral("closed by peer: 4611686018427387903"));
}

TEST(CloseTest, CausesReadTheSameThroughClosedAndCloseReason)
{
    struct Case
    {
        std::int64_t code;
        QByteArray reason;
        QString peerText;
        QString peerError;
    };
    const Case cases[] = {
        {42, "abc", "closed by peer: abc (code 42)",
         "ApplicationClosed(ApplicationClose { error_code: 42, reason: b\"abc\" })"},
        {42, {}, "closed by peer: 42", "ApplicationClosed(ApplicationClose { error_code: 42, reason: b\"\" })"},
    };
    for (const Case &c : cases) {
        auto pair = connectPair();
        pair.serverConn->close(c.code, c.reason);
        // The closing side reads "closed" at once.
        EXPECT_EQ(pair.serverConn->close_reason(), QStringLiteral("closed"));
        EXPECT_EQ(wait(pair.clientConn->closed()), c.peerText);
        EXPECT_EQ(pair.clientConn->close_reason(), c.peerText);
        const OvriError local = failureOf(pair.serverConn->open_bi());
        EXPECT_EQ(local.kind(), OvriErrorKind::Connection);
        EXPECT_EQ(local.message(), QStringLiteral("LocallyClosed"));
        const OvriError remote = failureOf(pair.clientConn->accept_bi());
        EXPECT_EQ(remote.kind(), OvriErrorKind::Connection);
        EXPECT_EQ(remote.message(), c.peerError);
        // What was known stays readable.
        EXPECT_EQ(pair.clientConn->alpn(), alpnA);
        EXPECT_EQ(pair.clientConn->remote_id(), pair.server->id());
        wait(pair.client->close());
        wait(pair.server->close());
    }
}

TEST(CloseTest, DroppingEveryHandleClosesLocally)
{
    auto pair = connectPair();
    pair.clientConn.reset();
    EXPECT_EQ(wait(pair.serverConn->closed()), QStringLiteral("closed by peer: 0"));
}

TEST(CloseTest, AVanishedPeerTimesOut)
{
    LocalOptions options;
    options.test.idleTimeoutMs = 300;
    auto pair = connectPair(options, options);
    pair.server->test_black_hole();
    EXPECT_EQ(wait(pair.clientConn->closed()), QStringLiteral("timed out"));
    const OvriError error = failureOf(pair.clientConn->open_uni());
    EXPECT_EQ(error.kind(), OvriErrorKind::Connection);
    EXPECT_EQ(error.message(), QStringLiteral("TimedOut"));
}

TEST(CloseTest, ClosingTheEndpointEndsWaitsAndConnections)
{
    auto pair = connectPair();
    auto waiting = pair.server->accept_next();
    auto streamWait = pair.clientConn->accept_bi();
    EXPECT_FALSE(pair.server->is_closed());
    wait(pair.server->close());
    EXPECT_TRUE(pair.server->is_closed());
    EXPECT_EQ(wait(std::move(waiting)), nullptr);
    EXPECT_EQ(wait(pair.server->accept_next()), nullptr);
    EXPECT_EQ(wait(pair.serverConn->closed()), QStringLiteral("closed"));
    EXPECT_EQ(wait(pair.clientConn->closed()), QStringLiteral("closed by peer: 0"));
    EXPECT_EQ(failureOf(std::move(streamWait)).kind(), OvriErrorKind::Connection);
    // A second close returns at once; dialling from a closed endpoint fails.
    wait(pair.server->close());
    EXPECT_EQ(failureOf(pair.server->connect(addrOf(pair.client), alpnA)).kind(), OvriErrorKind::Connect);
    EXPECT_EQ(failureOf(pair.server->connect_pending(addrOf(pair.client), alpnA)).kind(), OvriErrorKind::Internal);
    wait(pair.client->close());
}

} // namespace
} // namespace nemba::ovri
