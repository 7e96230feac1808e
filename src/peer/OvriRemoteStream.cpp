/*
 * Reads and writes one bidirectional stream through its two halves and sorts out failures before
 * they reach the caller. A failed read or write goes first to explainReset, which may throw a more
 * exact error, and then to rethrow, which never returns. finish and cancel stay off that path:
 * finish passes errors on as they come, while cancel sets standard exceptions aside.
 */
#include "OvriRemoteStream.h"

#include "OvriConnection.h"

#include "ComputerUnreachableError.h"

#include "BiStream.h"
#include "Connection.h"
#include "OvriError.h"
#include "RecvStream.h"
#include "SendStream.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"

#include <algorithm>
#include <limits>

namespace nemba {

namespace {

// Holds the stream half and the data in its own coroutine frame, so both outlast a caller that
// stops waiting.
QCoro::Task<> writeAll(std::shared_ptr<ovri::SendStream> send, QByteArray data)
{
    co_await send->write_all(std::move(data));
}

QCoro::Task<QByteArray> readSome(std::shared_ptr<ovri::RecvStream> recv, std::uint32_t limit)
{
    co_return co_await recv->read(limit);
}

// The error kind alone does not tell a reset from other stream failures, so this relies on how the
// message text begins.
bool isPeerReset(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ovri::OvriError &error) {
        return error.kind() == ovri::OvriErrorKind::Stream
            && (error.message().startsWith(QLatin1String("Reset(")) || error.message().startsWith(QLatin1String("Stopped(")));
    } catch (...) {
        return false;
    }
}

} // namespace

OvriRemoteStream::OvriRemoteStream(const ovri::BiStream &stream, std::shared_ptr<ovri::Connection> link,
                                   ResetExplainer explainReset)
    : m_send(stream.send())
    , m_recv(stream.recv())
    , m_link(std::move(link))
    , m_explainReset(std::move(explainReset))
{
}

void OvriRemoteStream::rethrow(std::exception_ptr failure) const
{
    // Cancellation passes unchanged even when the link has closed, so a caller's own cancel never
    // looks like an unreachable computer.
    if (m_link && !isCancellation(failure) && m_link->close_reason()) {
        logInfo(QStringLiteral("stream ended with its link: ") + describeError(failure), lcOvri());
        throw ComputerUnreachableError();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> OvriRemoteStream::explainReset(std::exception_ptr failure, CancellationToken token) const
{
    // A gateway refuses what a device may not do by resetting or stopping the
    // stream, without a word (and may close the link right after).
    if (!m_explainReset || token.isCancelled() || !isPeerReset(failure))
        co_return;
    // An exception from the explainer itself also takes the place of the original failure.
    const ResetReason reason = co_await m_explainReset();
    if (reason.error)
        std::rethrow_exception(reason.error);
}

QCoro::Task<> OvriRemoteStream::write(QByteArray data, CancellationToken token)
{
    token.throwIfCancelled();
    std::exception_ptr failure;
    try {
        QCoro::Task<> writing = writeAll(m_send, std::move(data));
        co_await untilCancelled(std::move(writing), token);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Must come before rethrow, which would report a refusal followed by a closed link as an
    // unreachable computer.
    co_await explainReset(failure, token);
    rethrow(failure);
}

QCoro::Task<> OvriRemoteStream::finish()
{
    co_await m_send->finish();
}

QCoro::Task<QByteArray> OvriRemoteStream::read(qint64 maxLength, CancellationToken token)
{
    token.throwIfCancelled();
    // Zero or a negative maxLength asks for 1 byte, and anything above 4294967295 is capped there,
    // so the narrowing cast cannot wrap.
    const auto limit = std::uint32_t(std::clamp<qint64>(maxLength, 1, std::numeric_limits<std::uint32_t>::max()));
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> reading = readSome(m_recv, limit);
        co_return co_await untilCancelled(std::move(reading), token);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await explainReset(failure, token);
    rethrow(failure);
}

QCoro::Task<> OvriRemoteStream::cancel()
{
    try {
        co_await m_send->reset(0);
    } catch (const std::exception &) {
        setAside(lcOvri(), "Resetting a stream");
    }
    // Stopping waits for the half's lock, which a pending read keeps: not awaited.
    auto stopping = [recv = m_recv](CancellationToken) -> QCoro::Task<> {
        try {
            co_await recv->stop(0);
        } catch (const std::exception &) {
            setAside(lcOvri(), "Stopping a stream");
        }
    };
    (void)startTask(std::move(stopping));
}

} // namespace nemba
