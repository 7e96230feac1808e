#include "QuicFixture.h"

namespace nemba::ovri {
namespace {

using namespace testing;

QByteArray filled(char c, qsizetype size = 1000)
{
    return QByteArray(size, c);
}

void expectDatagramError(const OvriError &error, const QString &message)
{
    EXPECT_EQ(error.kind(), OvriErrorKind::Datagram);
    EXPECT_EQ(error.message(), message);
}

TEST(DatagramTest, DatagramsTravelBothWays)
{
    auto pair = connectPair();
    ASSERT_TRUE(pair.clientConn->max_datagram_size().has_value());
    EXPECT_GE(*pair.clientConn->max_datagram_size(), 1000u);
    pair.clientConn->send_datagram("ping");
    EXPECT_EQ(wait(pair.serverConn->read_datagram()), QByteArray("ping"));
    wait(pair.serverConn->send_datagram_wait("pong"));
    EXPECT_EQ(wait(pair.clientConn->read_datagram()), QByteArray("pong"));
}

TEST(DatagramTest, AFullBufferDropsTheOldestOrMakesTheSenderWait)
{
    LocalOptions client;
    client.test.datagramSendBuffer = 3000;
    auto pair = connectPair({}, client);
    // Nothing leaves the client while held, so the buffer fills.
    pair.client->test_hold_transmit(true);
    for (char c : {'1', '2', '3'})
        pair.clientConn->send_datagram(filled(c));
    EXPECT_EQ(pair.clientConn->datagram_send_buffer_space(), 0u);
    pair.clientConn->send_datagram(filled('4')); // drops '1'
    EXPECT_EQ(pair.clientConn->datagram_send_buffer_space(), 0u);
    bool sent = false;
    auto waiting = [](std::shared_ptr<Connection> conn, bool &sent) -> QCoro::Task<> {
        co_await conn->send_datagram_wait(filled('5'));
        sent = true;
    }(pair.clientConn, sent);
    test::pumpEvents();
    EXPECT_FALSE(sent);
    pair.client->test_hold_transmit(false);
    wait(std::move(waiting));
    for (char c : {'2', '3', '4', '5'})
        EXPECT_EQ(wait(pair.serverConn->read_datagram()), filled(c));
}

TEST(DatagramTest, SendFailures)
{
    LocalOptions noDatagrams;
    noDatagrams.test.datagramsDisabled = true;
    auto pair = connectPair(noDatagrams, {});
    // The server announced none; it may not send any either.
    EXPECT_EQ(pair.clientConn->max_datagram_size(), std::nullopt);
    expectDatagramError(failureOf([&] { pair.clientConn->send_datagram("x"); }), QStringLiteral("UnsupportedByPeer"));
    expectDatagramError(failureOf(pair.clientConn->send_datagram_wait("x")), QStringLiteral("UnsupportedByPeer"));
    expectDatagramError(failureOf([&] { pair.serverConn->send_datagram("x"); }), QStringLiteral("Disabled"));

    auto other = connectPair();
    // The largest datagram grows while the path's MTU is probed: a datagram
    // one byte over the limit read goes out whole if the limit grew meanwhile.
    std::uint64_t max = 0;
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "the limit kept growing";
        max = *other.clientConn->max_datagram_size();
        try {
            other.clientConn->send_datagram(filled('x', qsizetype(max + 1)));
        } catch (const OvriError &error) {
            expectDatagramError(error, QStringLiteral("TooLarge"));
            break;
        }
        EXPECT_GT(*other.clientConn->max_datagram_size(), max);
        EXPECT_EQ(wait(other.serverConn->read_datagram()).size(), qsizetype(max + 1));
    }
    other.clientConn->send_datagram(filled('x', qsizetype(max)));
    EXPECT_EQ(wait(other.serverConn->read_datagram()).size(), qsizetype(max));
    other.clientConn->close(0, {});
    expectDatagramError(failureOf([&] { other.clientConn->send_datagram("x"); }),
                        QStringLiteral("ConnectionLost(LocallyClosed)"));
    const OvriError reading = failureOf(other.clientConn->read_datagram());
    EXPECT_EQ(reading.kind(), OvriErrorKind::Connection);
    EXPECT_EQ(reading.message(), QStringLiteral("LocallyClosed"));
}

} // namespace
} // namespace nemba::ovri
