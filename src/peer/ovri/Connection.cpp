/*
 * Forwards calls on a connection to the core inside its shared hold and turns failures of the
 * stack into OvriError. The methods that accept or open streams wait for a stream id, then wrap it
 * in one or two halves that are given the same hold. Each coroutine copies the hold into a local
 * before it waits, because the Connection object may be destroyed while it is suspended and m_hold
 * would go with it.
 */
#include "Connection.h"

#include "BiStream.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "quic/Holds.h"

namespace nemba::ovri {

namespace {

// QUIC sends these numbers as variable-length integers, which end at 2^62 - 1. That value itself
// passes; one more throws before the core sees the count.
void checkCount(std::uint64_t count)
{
    if (count > quic::maxVarInt)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("VarIntBoundsExceeded"));
}

// The flag picks the direction: true for a half that sends, false for one that receives.
std::shared_ptr<quic::StreamHalf> half(const std::shared_ptr<quic::ConnectionHold> &hold, std::int64_t id, bool send)
{
    return std::make_shared<quic::StreamHalf>(hold, id, send);
}

} // namespace

Connection::Connection(std::shared_ptr<quic::ConnectionHold> hold)
    : m_hold(std::move(hold))
{
}

QCoro::Task<std::shared_ptr<BiStream>> Connection::accept_bi()
{
    auto hold = m_hold;
    const std::int64_t id = co_await quic::awaitStack(hold->core->acceptStream(true), OvriErrorKind::Connection);
    // One bidirectional id gives two halves, the sending one first.
    co_return std::make_shared<BiStream>(half(hold, id, true), half(hold, id, false));
}

QCoro::Task<std::shared_ptr<RecvStream>> Connection::accept_uni()
{
    auto hold = m_hold;
    const std::int64_t id = co_await quic::awaitStack(hold->core->acceptStream(false), OvriErrorKind::Connection);
    co_return std::make_shared<RecvStream>(half(hold, id, false));
}

QByteArray Connection::alpn() const
{
    return m_hold->core->alpn();
}

void Connection::close(std::int64_t error_code, const QByteArray &reason)
{
    // Must come before the cast: -1 would become 2^64 - 1 and be reported as a VarInt overflow
    // instead of a negative code.
    if (error_code < 0)
        throw OvriError(OvriErrorKind::InvalidInput, QStringLiteral("error_code must be >= 0"));
    checkCount(std::uint64_t(error_code));
    m_hold->core->close(std::uint64_t(error_code), reason);
}

std::optional<QString> Connection::close_reason() const
{
    // No cause means that the connection is still open, so the caller gets nothing rather than an
    // empty text.
    if (auto cause = m_hold->core->closeCause())
        return cause->displayText();
    return std::nullopt;
}

QCoro::Task<QString> Connection::closed()
{
    auto hold = m_hold;
    const quic::CloseCause cause = co_await hold->core->closed();
    co_return cause.displayText();
}

std::uint64_t Connection::datagram_send_buffer_space() const
{
    return m_hold->core->datagramSendBufferSpace();
}

std::optional<std::uint64_t> Connection::max_datagram_size() const
{
    return m_hold->core->maxDatagramSize();
}

QCoro::Task<std::shared_ptr<BiStream>> Connection::open_bi()
{
    auto hold = m_hold;
    const std::int64_t id = co_await quic::awaitStack(hold->core->openStream(true), OvriErrorKind::Connection);
    co_return std::make_shared<BiStream>(half(hold, id, true), half(hold, id, false));
}

QCoro::Task<std::shared_ptr<SendStream>> Connection::open_uni()
{
    auto hold = m_hold;
    const std::int64_t id = co_await quic::awaitStack(hold->core->openStream(false), OvriErrorKind::Connection);
    co_return std::make_shared<SendStream>(half(hold, id, true));
}

QList<PathSnapshot> Connection::paths() const
{
    return m_hold->core->paths();
}

QCoro::Task<QByteArray> Connection::read_datagram()
{
    auto hold = m_hold;
    co_return co_await quic::awaitStack(hold->core->readDatagram(), OvriErrorKind::Connection);
}

EndpointId Connection::remote_id() const
{
    // Every handed-out connection finished a handshake that saw the peer's key.
    return *m_hold->core->remoteId();
}

std::optional<std::uint64_t> Connection::rtt() const
{
    return m_hold->core->rttMs();
}

void Connection::send_datagram(const QByteArray &data)
{
    try {
        m_hold->core->sendDatagram(data);
    } catch (const quic::StackError &error) {
        throw quic::stackError(OvriErrorKind::Datagram, error);
    }
}

QCoro::Task<> Connection::send_datagram_wait(QByteArray data)
{
    auto hold = m_hold;
    // A send can fail twice over: at once, when sendDatagramWait throws before there is anything
    // to await, or later, while the datagram waits to be queued. The first failure is kept in a
    // local and thrown below, the second comes through awaitStack, and the caller sees kind
    // Datagram for both.
    std::optional<AsyncResult<>> queued;
    std::optional<quic::StackError> failure;
    try {
        queued = hold->core->sendDatagramWait(std::move(data));
    } catch (const quic::StackError &error) {
        failure = error;
    }
    if (failure)
        throw quic::stackError(OvriErrorKind::Datagram, *failure);
    co_await quic::awaitStack(*queued, OvriErrorKind::Datagram);
}

void Connection::set_max_concurrent_bi_streams(std::uint64_t count)
{
    checkCount(count);
    m_hold->core->setMaxConcurrentStreams(true, count);
}

void Connection::set_max_concurrent_uni_streams(std::uint64_t count)
{
    checkCount(count);
    m_hold->core->setMaxConcurrentStreams(false, count);
}

void Connection::set_receive_window(std::uint64_t count)
{
    checkCount(count);
    m_hold->core->setReceiveWindow(count);
}

Side Connection::side() const
{
    return m_hold->core->isClient() ? Side::Client : Side::Server;
}

std::uint64_t Connection::stable_id() const
{
    // The address of the core serves as the id, so Connection objects that share a core report the
    // same one. It tells apart only cores that are alive together; the address can be used again
    // once a core is freed.
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(m_hold->core.get()));
}

ConnectionStats Connection::stats() const
{
    return m_hold->core->stats();
}

} // namespace nemba::ovri
