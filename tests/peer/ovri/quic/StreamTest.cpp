/*
 * Exercises QUIC streams between two connections in one process: reading, writing, finishing,
 * resetting, stopping and flow control. Many tests start from openStream, which opens a
 * bidirectional stream on the client and returns both sides' halves; they then act on one side and
 * check what the other sees. Operations return QCoro tasks: wait runs one to its value, while
 * failureOf gives its error for expectError to compare. A task starts running when it is created,
 * so a test that needs both sides active at once creates one task, drives the other side, then
 * waits for the first.
 */
#include "QuicFixture.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

namespace nemba::ovri {
namespace {

using namespace testing;

const QString closedStream = QStringLiteral("ClosedStream { _private: () }");
// QUIC variable-length integers end at 2^62 - 1, so this is the smallest code that must be
// refused.
constexpr std::uint64_t streamTwoTo62 = std::uint64_t(1) << 62;

// A connected pair and one bidirectional stream the client opened with
// `first` written on it, as the server accepted it.
struct StreamPair
{
    // Held along with the halves so that the connections outlive the test's use of the streams.
    ConnectedPair pair;
    std::shared_ptr<SendStream> clientSend;
    std::shared_ptr<RecvStream> clientRecv;
    std::shared_ptr<SendStream> serverSend;
    std::shared_ptr<RecvStream> serverRecv;
};

// The arguments are taken by value, so the coroutine frame owns them across each suspension.
QCoro::Task<StreamPair> openStreamTask(ConnectedPair pair, QByteArray first, bool finish)
{
    auto bi = co_await pair.clientConn->open_bi();
    StreamPair s{pair, bi->send(), bi->recv(), nullptr, nullptr};
    // Opening a QUIC stream sends nothing by itself. The peer learns of it from the first frame,
    // so this write has to come before accept_bi. When `first` is empty, only the finish below
    // announces the stream.
    co_await s.clientSend->write_all(first);
    if (finish)
        co_await s.clientSend->finish();
    auto accepted = co_await pair.serverConn->accept_bi();
    s.serverSend = accepted->send();
    s.serverRecv = accepted->recv();
    co_return s;
}

StreamPair openStream(QByteArray first, bool finish = false)
{
    return wait(openStreamTask(connectPair(), std::move(first), finish));
}

// Requires the short and the debug message to be the same text; the description is printed only
// when the kind differs.
void expectError(const OvriError &error, OvriErrorKind kind, const QString &message)
{
    EXPECT_EQ(error.kind(), kind) << error.description().toStdString();
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.debug_message(), message);
}

TEST(StreamTest, IdsNameInitiatorDirectionAndIndexOnBothSides)
{
    auto s = openStream("x");
    EXPECT_EQ(wait(s.clientSend->id()), QStringLiteral("client bidirectional stream 0"));
    EXPECT_EQ(wait(s.serverRecv->id()), QStringLiteral("client bidirectional stream 0"));
    // The server's second unidirectional stream has id 7.
    auto first = wait(s.pair.serverConn->open_uni());
    auto second = wait(s.pair.serverConn->open_uni());
    wait(first->write_all("1"));
    wait(second->write_all("2"));
    // The two low bits of a stream id give initiator and direction, 3 for a server's
    // unidirectional stream, and the rest is the index: 7 = 4 * 1 + 3, hence "stream 1".
    EXPECT_EQ(wait(second->id()), QStringLiteral("server unidirectional stream 1"));
    auto acceptedFirst = wait(s.pair.clientConn->accept_uni());
    auto acceptedSecond = wait(s.pair.clientConn->accept_uni());
    EXPECT_EQ(wait(acceptedSecond->id()), QStringLiteral("server unidirectional stream 1"));
    EXPECT_EQ(wait(acceptedFirst->read(10)), QByteArray("1"));
}

TEST(StreamTest, ReadsReturnDataThenTheEndForGood)
{
    auto s = openStream("abc");
    // A zero-length read returns empty on an open stream and consumes nothing, so an empty result
    // means the end only when the requested size was above zero.
    EXPECT_EQ(wait(s.serverRecv->read(0)), QByteArray());
    EXPECT_EQ(wait(s.serverRecv->read_exact(0)), QByteArray());
    // read returns what has arrived, up to the maximum; it does not wait for 65536 bytes.
    EXPECT_EQ(wait(s.serverRecv->read(65536)), QByteArray("abc"));
    EXPECT_EQ(wait(s.serverRecv->bytes_read()), 3u);
    wait(s.clientSend->finish());
    EXPECT_EQ(wait(s.serverRecv->read(65536)), QByteArray());
    EXPECT_EQ(wait(s.serverRecv->read(65536)), QByteArray());
    // Once the end has been read, bytes_read and stop fail as Closed, while the reads and
    // received_reset still answer. The count of 3 therefore had to be taken before the finish.
    expectError(failureOf(s.serverRecv->bytes_read()), OvriErrorKind::Closed, closedStream);
    expectError(failureOf(s.serverRecv->read_exact(1)), OvriErrorKind::Stream, QStringLiteral("FinishedEarly(0)"));
    EXPECT_EQ(wait(s.serverRecv->received_reset()), std::nullopt);
    expectError(failureOf(s.serverRecv->stop(0)), OvriErrorKind::Closed, closedStream);
}

TEST(StreamTest, ReadExactAndReadToEndCheckTheLength)
{
    struct Case
    {
        QByteArray sent;
        bool toEnd;
        // The exact length for read_exact, but an upper limit for read_to_end.
        std::uint32_t size;
        QString failure; // empty: the whole stream comes back
    };
    // Asking for exactly 4 bytes of "ab" ends after 2, hence FinishedEarly(2). With a limit of 10,
    // ten bytes pass and eleven are TooLong; an empty stream is a valid result, not an error.
    const Case cases[] = {
        {"ab", false, 4, QStringLiteral("FinishedEarly(2)")},
        {"abcd", false, 4, {}},
        {"0123456789", true, 10, {}},
        {"0123456789A", true, 10, QStringLiteral("TooLong")},
        {{}, true, 10, {}},
    };
    for (const Case &c : cases) {
        auto s = openStream(c.sent, true);
        auto task = c.toEnd ? s.serverRecv->read_to_end(c.size) : s.serverRecv->read_exact(c.size);
        if (c.failure.isEmpty())
            EXPECT_EQ(wait(std::move(task)), c.sent);
        else
            expectError(failureOf(std::move(task)), OvriErrorKind::Stream, c.failure);
    }
}

TEST(StreamTest, APeerResetIsReportedOnceAndKept)
{
    struct Case
    {
        int read; // 0 read, 1 read_exact, 2 read_to_end
        QString failure;
    };
    // The same reset code 7 is worded differently by each read method, so each one gets a fresh
    // stream.
    for (const Case &c : {Case{0, QStringLiteral("Reset(7)")}, Case{1, QStringLiteral("ReadError(Reset(7))")},
                          Case{2, QStringLiteral("Read(Reset(7))")}}) {
        auto s = openStream("x");
        // Taking the only byte first leaves nothing buffered, so the next read can only meet the
        // reset.
        EXPECT_EQ(wait(s.serverRecv->read(1)), QByteArray("x"));
        wait(s.clientSend->reset(7));
        auto task = c.read == 0 ? s.serverRecv->read(10)
            : c.read == 1       ? s.serverRecv->read_exact(4)
                                : s.serverRecv->read_to_end(100);
        expectError(failureOf(std::move(task)), OvriErrorKind::Stream, c.failure);
        // The error is delivered once; later reads look like a normal end, and only received_reset
        // still tells the two apart.
        EXPECT_EQ(wait(s.serverRecv->read(10)), QByteArray());
        EXPECT_EQ(wait(s.serverRecv->received_reset()), std::optional<std::uint64_t>(7));
        // This side cannot reset or finish it again.
        expectError(failureOf(s.clientSend->reset(7)), OvriErrorKind::Closed, closedStream);
        expectError(failureOf(s.clientSend->finish()), OvriErrorKind::Closed, closedStream);
        // A write after the stream is closed fails with kind Stream and the text "ClosedStream",
        // unlike finish and reset, which fail with kind Closed.
        expectError(failureOf(s.clientSend->write("y")), OvriErrorKind::Stream, QStringLiteral("ClosedStream"));
    }
}

TEST(StreamTest, AStopReachesTheWriter)
{
    auto s = openStream("x");
    wait(s.serverRecv->stop(0));
    EXPECT_EQ(wait(s.clientSend->stopped()), std::optional<std::uint64_t>(0));
    // Finishing after the stop still succeeds; writing does not.
    wait(s.clientSend->finish());
    // The stop takes precedence over the finish: without one, a write after finish reports
    // "ClosedStream".
    expectError(failureOf(s.clientSend->write("y")), OvriErrorKind::Stream, QStringLiteral("Stopped(0)"));
    // The stopped side reads the end.
    EXPECT_EQ(wait(s.serverRecv->read(10)), QByteArray());
    expectError(failureOf(s.serverRecv->read_exact(1)), OvriErrorKind::Stream, QStringLiteral("FinishedEarly(0)"));
    EXPECT_EQ(wait(s.serverRecv->read_to_end(10)), QByteArray());
    EXPECT_EQ(wait(s.serverRecv->received_reset()), std::nullopt);
    expectError(failureOf(s.serverRecv->stop(5)), OvriErrorKind::Closed, closedStream);
}

TEST(StreamTest, AStopCarriesItsCodeOnceTheStreamIsReleased)
{
    auto pair = connectPair();
    auto send = wait(pair.serverConn->open_uni());
    wait(send->write_all("x"));
    auto recv = wait(pair.clientConn->accept_uni());
    EXPECT_EQ(wait(recv->read(1)), QByteArray("x"));
    wait(recv->stop(5));
    // Waiting here makes sure the stop has arrived; a write made earlier could still succeed.
    EXPECT_EQ(wait(send->stopped()), std::optional<std::uint64_t>(5));
    expectError(failureOf(send->write("y")), OvriErrorKind::Stream, QStringLiteral("Stopped(5)"));
}

TEST(StreamTest, FinishingOrResettingTwiceFails)
{
    auto s = openStream("x");
    wait(s.clientSend->finish());
    expectError(failureOf(s.clientSend->finish()), OvriErrorKind::Closed, closedStream);
    expectError(failureOf(s.clientSend->write("y")), OvriErrorKind::Stream, QStringLiteral("ClosedStream"));
    // The server's send half is the other direction of the stream, so the client's finish has not
    // touched it.
    wait(s.serverSend->reset(0));
    expectError(failureOf(s.serverSend->reset(0)), OvriErrorKind::Closed, closedStream);
    expectError(failureOf(s.serverSend->finish()), OvriErrorKind::Closed, closedStream);
    EXPECT_EQ(wait(s.serverSend->stopped()), std::nullopt);
}

TEST(StreamTest, CodesAboveTheVarIntRangeAreRefusedBeforeTheLock)
{
    auto s = openStream("x");
    // A read holds the receive half's lock; the check does not wait for it.
    auto pendingRead = s.serverRecv->read_exact(2);
    // The pending read has "x" and needs one more byte, which is written only further down. If
    // this check queued for the lock, the test would hang here.
    expectError(failureOf(s.serverRecv->stop(streamTwoTo62)), OvriErrorKind::InvalidInput, QStringLiteral("VarIntBoundsExceeded"));
    expectError(failureOf(s.clientSend->reset(streamTwoTo62)), OvriErrorKind::InvalidInput, QStringLiteral("VarIntBoundsExceeded"));
    wait(s.clientSend->write_all("y"));
    EXPECT_EQ(wait(std::move(pendingRead)), QByteArray("xy"));
    // The largest code that fits is accepted on both halves.
    wait(s.serverRecv->stop(streamTwoTo62 - 1));
    wait(s.serverSend->reset(streamTwoTo62 - 1));
}

TEST(StreamTest, WritesAndPriorities)
{
    auto s = openStream("x");
    wait(s.clientSend->write_all(QByteArray()));
    // write may take only part of the data, so just one byte is certain; write_all is the call
    // that sends everything.
    EXPECT_GE(wait(s.clientSend->write("abc")), 1u);
    EXPECT_EQ(wait(s.clientSend->priority()), 0);
    wait(s.clientSend->set_priority(-3));
    EXPECT_EQ(wait(s.clientSend->priority()), -3);
}

TEST(StreamTest, TwoRecvObjectsShareOneHalf)
{
    auto pair = connectPair();
    auto opened = wait(pair.clientConn->open_bi());
    wait(opened->send()->write_all("abcd"));
    auto bi = wait(pair.serverConn->accept_bi());
    auto one = bi->recv();
    auto other = bi->recv();
    // Both objects advance one read position: the first takes "ab", the second continues with
    // "cd", and both then count 4 bytes.
    EXPECT_EQ(wait(one->read_exact(2)), QByteArray("ab"));
    EXPECT_EQ(wait(other->read_exact(2)), QByteArray("cd"));
    EXPECT_EQ(wait(one->bytes_read()), 4u);
    EXPECT_EQ(wait(other->bytes_read()), 4u);
}

TEST(StreamTest, ReleasingHalvesFinishesAndStops)
{
    auto s = openStream("data");
    // The client lets go of its send half without finishing: the peer reads
    // the data and then the end.
    s.clientSend.reset();
    // read_to_end returns only at the end of the stream, so this would wait forever if the release
    // did not finish it.
    EXPECT_EQ(wait(s.serverRecv->read_to_end(100)), QByteArray("data"));
    // The client lets go of its receive half: the server's writes meet a stop.
    s.clientRecv.reset();
    EXPECT_EQ(wait(s.serverSend->stopped()), std::optional<std::uint64_t>(0));
    expectError(failureOf(s.serverSend->write("z")), OvriErrorKind::Stream, QStringLiteral("Stopped(0)"));
}

// An accepted connection starts with a small window for all its streams; what
// one stream held unread when it was let go counts against it no more.
TEST(StreamTest, BytesLeftUnreadOnAReleasedStreamGiveTheirRoomBack)
{
    auto pair = connectPair();
    // 204800 bytes for each of the two streams.
    constexpr qsizetype each = 200 << 10;
    const QByteArray bytes(each, 'u');
    auto abandoned = wait(pair.clientConn->open_bi());
    wait(abandoned->send()->write_all(bytes));
    wait(abandoned->send()->finish());
    auto dropped = wait(pair.serverConn->accept_bi());
    auto unread = dropped->recv();
    EXPECT_EQ(wait(unread->read_exact(1)), QByteArray("u"));
    // Time for all of it to arrive and wait unread on the server (loopback).
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    // The BiStream can hand out the receive half too, so both pointers must go before the stream
    // is released with 204799 bytes unread.
    unread.reset();
    dropped.reset();

    auto next = wait(pair.clientConn->open_bi());
    // Started but not awaited yet, because the write may need the server to read before it can
    // complete. The stream and data are parameters, not captures: the lambda object is gone after
    // this statement, while parameters live in the coroutine frame.
    auto writing = [](std::shared_ptr<BiStream> stream, QByteArray data) -> QCoro::Task<> {
        co_await stream->send()->write_all(data);
        co_await stream->send()->finish();
    }(next, bytes);
    auto served = wait(pair.serverConn->accept_bi());
    // If the abandoned bytes still counted against the connection's window, the writer could stall
    // and this read would not reach its end.
    EXPECT_EQ(wait(served->recv()->read_to_end(each)).size(), each);
    wait(std::move(writing));
}

TEST(StreamTest, ALargeTransferArrivesIntact)
{
    // 100 MiB; the sanitizers slow every byte, so their build moves less
    // (the benchmark moves the full size).
#ifdef NEMBA_SANITIZED
    constexpr qsizetype total = 16 << 20;
#else
    constexpr qsizetype total = 100 << 20;
#endif
    QByteArray payload(total, Qt::Uninitialized);
    // A fixed seed gives the same payload on every run.
    QRandomGenerator generator(66);
    // fillRange counts 32-bit words; total is a multiple of 4, so total / 4 words overwrite all
    // the uninitialized bytes.
    generator.fillRange(reinterpret_cast<quint32 *>(payload.data()), total / 4);
    auto s = openStream("!");
    // The reader must be running before the large write begins, since flow control holds the
    // writer back until the peer consumes data.
    auto reader = [](std::shared_ptr<RecvStream> recv) -> QCoro::Task<QByteArray> {
        QByteArray got;
        for (;;) {
            QByteArray chunk = co_await recv->read(65536);
            if (chunk.isEmpty())
                co_return got;
            got.append(chunk);
        }
    }(s.serverRecv);
    wait(s.clientSend->write_all(payload));
    wait(s.clientSend->finish());
    const QByteArray got = wait(std::move(reader));
    // The extra byte is the "!" that opened the stream; mid(1) skips it.
    ASSERT_EQ(got.size(), total + 1);
    // A plain comparison keeps a mismatch from printing both huge arrays.
    EXPECT_TRUE(got.mid(1) == payload);
}

} // namespace
} // namespace nemba::ovri
