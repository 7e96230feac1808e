/*
 * Runs every stream operation as a coroutine that copies the shared half pointer, awaits the
 * half's lock, then awaits the connection's core under the half's id. The lock sits in the half,
 * not in the RecvStream or SendStream, so separate objects made from one BiStream still take turns
 * on the same half. An empty or false answer from the core becomes a Closed error, while stack
 * failures are reported under the kind Stream.
 */
#include "BiStream.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "quic/Holds.h"

#include <QList>

namespace nemba::ovri {

using quic::AsyncMutex;
using quic::StackError;

namespace {

const QString closedStream = QStringLiteral("ClosedStream { _private: () }");

[[noreturn]] void throwClosed()
{
    throw OvriError(OvriErrorKind::Closed, closedStream);
}

// QUIC carries error codes as variable-length integers, which end at 2^62 - 1. stop() and reset()
// call this before they wait for the lock, so a code out of range fails without touching the
// stream.
void checkCode(std::uint64_t code)
{
    if (code > quic::maxVarInt)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("VarIntBoundsExceeded"));
}

} // namespace

QString quic::streamIdText(std::int64_t id)
{
    // The lowest bit names the initiator, the next one the direction, and the rest is the stream's
    // number: id 7 (binary 111) reads "server unidirectional stream 1".
    return QStringLiteral("%1 %2directional stream %3")
        .arg((id & 1) ? QStringLiteral("server") : QStringLiteral("client"),
             (id & 2) ? QStringLiteral("uni") : QStringLiteral("bi"))
        .arg(std::uint64_t(id) >> 2);
}

BiStream::BiStream(std::shared_ptr<quic::StreamHalf> send, std::shared_ptr<quic::StreamHalf> recv)
    : m_send(std::move(send))
    , m_recv(std::move(recv))
{
}

std::shared_ptr<RecvStream> BiStream::recv() const
{
    return std::make_shared<RecvStream>(m_recv);
}

std::shared_ptr<SendStream> BiStream::send() const
{
    return std::make_shared<SendStream>(m_send);
}

// --- RecvStream -------------------------------------------------------------

RecvStream::RecvStream(std::shared_ptr<quic::StreamHalf> half)
    : m_half(std::move(half))
{
}

QCoro::Task<std::uint64_t> RecvStream::bytes_read()
{
    // The copy keeps the half alive if this object goes while the coroutine is suspended. It is
    // declared before the guard, so the lock is released before the half can be destroyed.
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    const auto count = co_await half->core().bytesRead(half->id);
    if (!count)
        throwClosed();
    co_return *count;
}

QCoro::Task<QString> RecvStream::id()
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    co_return quic::streamIdText(half->id);
}

QCoro::Task<QByteArray> RecvStream::read(std::uint32_t size_limit)
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    const quic::ReadChunk chunk = co_await quic::awaitStack(half->core().read(half->id, size_limit), OvriErrorKind::Stream);
    co_return chunk.data;
}

QCoro::Task<QByteArray> RecvStream::read_exact(std::uint32_t size)
{
    // Returns without queueing for the lock, so a zero-size read succeeds even while another read
    // waits for the peer.
    if (size == 0)
        co_return QByteArray();
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    QByteArray out;
    out.reserve(qsizetype(size));
    while (std::uint32_t(out.size()) < size) {
        std::optional<StackError> failure;
        quic::ReadChunk chunk;
        try {
            // Asks only for what is missing, so `out` cannot outgrow `size`: with 4 of 10 bytes
            // in, it asks for 6.
            chunk = co_await half->core().read(half->id, size - std::uint32_t(out.size()));
        } catch (const StackError &error) {
            failure = error;
        }
        if (failure)
            throw OvriError(OvriErrorKind::Stream, QStringLiteral("ReadError(%1)").arg(failure->text()));
        // An empty chunk marks the end of the stream. If that comes after 4 of 10 bytes, the error
        // says FinishedEarly(4) and those 4 bytes are dropped with `out`.
        if (chunk.data.isEmpty())
            throw OvriError(OvriErrorKind::Stream, QStringLiteral("FinishedEarly(%1)").arg(out.size()));
        out.append(chunk.data);
    }
    co_return out;
}

QCoro::Task<QByteArray> RecvStream::read_to_end(std::uint32_t size_limit)
{
    constexpr std::uint64_t chunkSize = 65536;
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    QList<QByteArray> chunks;
    std::uint64_t total = 0;
    for (;;) {
        std::optional<StackError> failure;
        quic::ReadChunk chunk;
        try {
            chunk = co_await half->core().read(half->id, chunkSize);
        } catch (const StackError &error) {
            failure = error;
        }
        if (failure)
            throw OvriError(OvriErrorKind::Stream, QStringLiteral("Read(%1)").arg(failure->text()));
        if (chunk.data.isEmpty())
            break;
        total += std::uint64_t(chunk.data.size());
        // Tested before the chunk is kept. With a limit of 100, chunks of 60 and 40 pass, and one
        // more byte fails; a limit of 0 accepts only an empty stream.
        if (total > size_limit)
            throw OvriError(OvriErrorKind::Stream, QStringLiteral("TooLong"));
        chunks.append(std::move(chunk.data));
    }
    // One copy, once the whole stream is in.
    QByteArray out;
    out.reserve(qsizetype(total));
    for (const QByteArray &chunk : chunks)
        out.append(chunk);
    co_return out;
}

QCoro::Task<std::optional<std::uint64_t>> RecvStream::received_reset()
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    co_return co_await quic::awaitStack(half->core().receivedReset(half->id), OvriErrorKind::Stream);
}

QCoro::Task<> RecvStream::stop(std::uint64_t error_code)
{
    checkCode(error_code);
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    if (!co_await half->core().stop(half->id, error_code))
        throwClosed();
}

// --- SendStream -------------------------------------------------------------

SendStream::SendStream(std::shared_ptr<quic::StreamHalf> half)
    : m_half(std::move(half))
{
}

QCoro::Task<> SendStream::finish()
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    if (!co_await half->core().finish(half->id))
        throwClosed();
}

QCoro::Task<QString> SendStream::id()
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    co_return quic::streamIdText(half->id);
}

QCoro::Task<std::int32_t> SendStream::priority()
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    const auto value = co_await half->core().priority(half->id);
    if (!value)
        throwClosed();
    co_return *value;
}

QCoro::Task<> SendStream::reset(std::uint64_t error_code)
{
    checkCode(error_code);
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    if (!co_await half->core().reset(half->id, error_code))
        throwClosed();
}

QCoro::Task<> SendStream::set_priority(std::int32_t p)
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    if (!co_await half->core().setPriority(half->id, p))
        throwClosed();
}

QCoro::Task<std::optional<std::uint64_t>> SendStream::stopped()
{
    auto half = m_half;
    // Held until the core answers, so a write() or finish() begun meanwhile on this half waits
    // behind this call.
    auto guard = co_await AsyncMutex::lock(half->lock);
    co_return co_await quic::awaitStack(half->core().stopped(half->id), OvriErrorKind::Stream);
}

QCoro::Task<std::uint64_t> SendStream::write(QByteArray buf)
{
    auto half = m_half;
    auto guard = co_await AsyncMutex::lock(half->lock);
    co_return co_await quic::awaitStack(half->core().write(half->id, std::move(buf)), OvriErrorKind::Stream);
}

QCoro::Task<> SendStream::write_all(QByteArray buf)
{
    if (buf.isEmpty())
        co_return;
    auto half = m_half;
    // One lock spans all the slices, so another writer's bytes cannot land between them.
    auto guard = co_await AsyncMutex::lock(half->lock);
    // Slices, so that a large buffer is not copied again after every write.
    constexpr qsizetype slice = 1 << 20;
    qsizetype done = 0;
    while (done < buf.size()) {
        // A buffer within one slice is passed whole at first; otherwise mid() cuts from `done` and
        // clips at the end, so 2.5 MiB can go as 1, 1 and 0.5 MiB.
        const QByteArray rest = done == 0 && buf.size() <= slice ? buf : buf.mid(done, slice);
        // Advances by what the stream took, not by the slice's length: if it takes 1000 bytes, the
        // next slice starts at 1000. The loop ends only because a non-empty write takes at least
        // one byte.
        done += qsizetype(co_await quic::awaitStack(half->core().write(half->id, rest), OvriErrorKind::Stream));
    }
}

} // namespace nemba::ovri
