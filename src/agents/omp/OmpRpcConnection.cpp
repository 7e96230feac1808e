/*
 * Runs the request and reply traffic with an omp agent over one byte carrier. The read loop cuts
 * the output into lines, decodes them, joins chunks and passes the frames to handle(), which wakes
 * ready waiters, settles pending calls or forwards frames to the event channel. A request is
 * registered in m_calls and m_callOrder before its line is written, and removeCall keeps the two
 * in step. Every ending goes through finish(), which stores the error that later calls rethrow and
 * fails whatever is still pending.
 */
#include "OmpRpcConnection.h"

#include "OmpChunkAssembler.h"
#include "OmpRpcErrors.h"

#include "foundation/system/Log.h"
#include "services/JSONLineBuffer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcOmpRpc, "omp-rpc")

namespace {

// Commands whose replies may take long: a whole turn, a whole history.
bool isSlowCommand(const QString &command)
{
    return command == QLatin1StringView("prompt") || command == QLatin1StringView("get_messages")
        || command == QLatin1StringView("get_messages_page");
}

// Remembered prompt ids whose end was announced from their reply.
constexpr qsizetype kSynthesizedPromptResultLimit = 16;

// Takes the error by value in its concrete type; passed as a base class it would be sliced, and
// handlers for the derived type would miss it.
template<typename T>
std::exception_ptr errorPointer(T error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

OmpRpcConnection::OmpRpcConnection(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock, Duration timeout,
                                   Duration slowTimeout, QObject *parent)
    : QObject(parent)
    , m_carrier(std::move(carrier))
    , m_clock(clock)
    , m_timeout(timeout)
    , m_slowTimeout(slowTimeout)
{
}

OmpRpcConnection::~OmpRpcConnection()
{
    finish(errorPointer(OmpRpcConnectionError::closed()));
}

QCoro::Task<> OmpRpcConnection::prepare(CancellationToken token)
{
    // The connection may be destroyed while this coroutine is suspended, so self is checked before
    // members are touched again.
    QPointer self(this);
    const OmpReadyFrame ready = co_await awaitReadyFrame(token);
    if (!self)
        throw OmpRpcConnectionError::closed();
    // An agent that offers only [1] is used as it is; one that offers [1, 2] goes on to negotiate
    // unless that has succeeded before.
    if (!ready.supportedProtocolVersions.contains(2) || m_negotiated)
        co_return;
    // One negotiation for every caller; a caller that gives up leaves it
    // running for the others, and a failed one is tried afresh by the next.
    auto negotiation = m_negotiation.run([self](CancellationToken) -> QCoro::Task<> {
        if (!self)
            throw OmpRpcConnectionError::closed();
        // Sent with perform() directly, since prepare() would wait on this very task. It is not a
        // slow command, so the ordinary timeout bounds it.
        co_await self->perform(QStringLiteral("negotiate_protocol"), OmpNegotiateProtocolPayload{2});
        if (self)
            self->m_negotiated = true;
    });
    co_await untilCancelled(std::move(negotiation), std::move(token));
}

QCoro::Task<OmpReadyFrame> OmpRpcConnection::awaitReadyFrame(CancellationToken token)
{
    throwIfEnded();
    // Returned as a const reference: QCoro moves from a plain lvalue.
    if (m_readyFrame)
        co_return std::as_const(*m_readyFrame);
    // Launches the child on the first call; later calls find the reader running and just add a
    // waiter.
    startReader();
    const qint64 key = m_nextWaiterID++;
    token.throwIfCancelled();
    // The reader may have ended the connection already, say on a failed launch.
    throwIfEnded();
    if (m_readyFrame)
        co_return std::as_const(*m_readyFrame);

    // Copies of a PendingReply share one outcome: settling the copy in m_readyWaiters or the one
    // in the cancel callback resumes the wait below.
    const PendingReply<OmpReadyFrame> waiter(m_clock, m_timeout, [] {
        return errorPointer(OmpRpcConnectionError::timedOut(QStringLiteral("ready")));
    });
    m_readyWaiters.insert(key, waiter);
    const auto registration = token.onCancel([waiter] { waiter.fail(errorPointer(CancellationError())); });

    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_return co_await waiter.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a timeout or cancellation the entry is still in the map. After finish() it has been
    // taken out already, and this does nothing.
    if (self)
        self->m_readyWaiters.remove(key);
    std::rethrow_exception(failure);
}

QCoro::Task<QByteArray> OmpRpcConnection::performEncoded(QString command, std::function<QJsonValue()> encodePayload,
                                                         CancellationToken token)
{
    throwIfEnded();
    // The id is used up even when the payload cannot be encoded.
    const QString id = QStringLiteral("req_%1").arg(m_nextID++);
    // Encoding and the cancel check come before registration, so a throw from either leaves no
    // entry behind and nothing written.
    QByteArray line = encodeOmpRequest(id, command, encodePayload());
    token.throwIfCancelled();

    // Registered before the line is written, so no reply can come for an unknown id.
    const PendingReply<QByteArray> reply(m_clock, timeoutFor(command), [command] {
        return errorPointer(OmpRpcConnectionError::timedOut(command));
    });
    // m_calls finds a call by its id; m_callOrder keeps the sending order, which id-less replies
    // and finish() rely on. An id must enter and leave both together.
    m_calls.insert(id, reply);
    m_callOrder.append(id);
    // Started without waiting: a failed write reaches the caller through its pending reply, so the
    // single await below covers both the write and the answer.
    writeLine(this, m_carrier, std::move(line), id);
    const auto registration = token.onCancel([reply] { reply.fail(errorPointer(CancellationError())); });

    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_return co_await reply.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // Timed out or cancelled: a late reply then finds no caller.
    if (self)
        self->removeCall(id);
    std::rethrow_exception(failure);
}

QCoro::Task<> OmpRpcConnection::respond(OmpUIResponse response)
{
    throwIfEnded();
    const QByteArray line = encodeOmpUIResponse(response);
    // The local copy keeps the carrier alive during the await, even if the connection is destroyed
    // meanwhile.
    const auto carrier = m_carrier;
    co_await carrier->send(line);
}

QCoro::Task<> OmpRpcConnection::close()
{
    // Ended before the shutdown, so pending calls fail with closed and not with the disconnected
    // that the child's exit would bring through the read loop.
    finish(errorPointer(OmpRpcConnectionError::closed()));
    const auto carrier = m_carrier;
    co_await carrier->shutdown();
}

void OmpRpcConnection::startReader()
{
    // The flag is never reset, so the carrier is started at most once in the connection's life.
    if (m_readerStarted || m_ended)
        return;
    m_readerStarted = true;
    readLoop(this, m_carrier->start(), m_readerToken);
}

// Static and given its own copies of the channel and token, because it may outlive the connection;
// members are reached only through self.
QCoro::Task<> OmpRpcConnection::readLoop(QPointer<OmpRpcConnection> self, Channel<QByteArray> output,
                                         CancellationToken token)
{
    // Holds an unfinished line between blocks, as a block may end in the middle of a frame.
    JSONLineBuffer buffer;
    // Made at the first chunk, with the limit known then, and kept.
    std::optional<OmpChunkAssembler> assembler;
    std::exception_ptr failure;
    try {
        while (const auto block = co_await output.next(token)) {
            for (const QByteArray &line : buffer.append(*block)) {
                // One block can hold several lines, and handling one of them may end the
                // connection; the rest must then be dropped.
                if (token.isCancelled())
                    co_return;
                // A line that is not a JSON object with a type is skipped, so stray text in the
                // output does not end the connection.
                auto frame = OmpRpcFrame::decode(line);
                if (!frame)
                    continue;
                if (const OmpRpcChunk *chunk = frame->asChunk()) {
                    if (!assembler) {
                        assembler.emplace(self && self->m_readyFrame ? self->m_readyFrame->maxReassembledFrameBytes
                                                                     : OmpReadyFrame::defaultMaxReassembledFrameBytes);
                    }
                    // Gives nothing while parts are still missing, and the joined line once the
                    // last one is in.
                    const auto whole = assembler->accept(*chunk);
                    if (!whole)
                        continue;
                    // The joined line is decoded like any other. If it were a chunk itself,
                    // handle() would drop it, so chunks do not nest.
                    frame = OmpRpcFrame::decode(*whole);
                    if (!frame)
                        continue;
                } else if (frame->kind() == OmpRpcFrame::Kind::malformedChunk) {
                    // Not skipped like other unusable lines, because the message this chunk
                    // belonged to could never be completed.
                    throw OmpRpcFramingError(OmpRpcFramingError::Kind::chunkCorrupt);
                } else if (assembler && assembler->isCollecting()) {
                    // The chunks of one message must follow each other directly. Any other decoded
                    // frame breaks the sequence, even an ignored one; lines that gave no frame
                    // were skipped above and do not.
                    throw OmpRpcFramingError(OmpRpcFramingError::Kind::chunkInterrupted);
                }
                if (self)
                    self->handle(*frame);
            }
        }
        if (!buffer.isEmpty())
            logError(QStringLiteral("omp stopped mid-frame"), lcOmpRpc());
        failure = errorPointer(OmpRpcConnectionError::disconnected());
    } catch (...) {
        // Cancelled: the connection has ended already.
        if (token.isCancelled())
            co_return;
        // Framing errors and errors from the output channel arrive here and become the error that
        // ends the connection.
        failure = std::current_exception();
    }
    if (self)
        self->finish(failure);
}

QCoro::Task<> OmpRpcConnection::writeLine(QPointer<OmpRpcConnection> self, std::shared_ptr<BackendByteCarrier> carrier,
                                          QByteArray line, QString id)
{
    std::exception_ptr failure;
    try {
        co_await carrier->send(std::move(line));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Fails this call only; the connection stays open.
    if (!self)
        co_return;
    // Empty when the call was answered, timed out or cancelled in the meantime; nobody is then
    // left to tell.
    if (const auto call = self->removeCall(id))
        call->fail(failure);
}

void OmpRpcConnection::handle(const OmpRpcFrame &frame)
{
    switch (frame.kind()) {
    case OmpRpcFrame::Kind::ready: {
        // Only the first ready frame counts; a later one changes neither the versions nor the
        // limits already in use.
        if (m_readyFrame)
            return;
        m_readyFrame = *frame.asReady();
        // Emptied before the loop, so a waiter that resumes at once cannot alter the map being
        // walked.
        const auto waiters = std::exchange(m_readyWaiters, {});
        for (const auto &waiter : waiters)
            waiter.resolve(*m_readyFrame);
        return;
    }
    case OmpRpcFrame::Kind::response:
        handleResponse(*frame.asResponse());
        synthesizePromptResult(*frame.asResponse());
        return;
    case OmpRpcFrame::Kind::promptResult: {
        const OmpPromptResult &result = *frame.asPromptResult();
        // removeOne also forgets the id, so one synthesized result swallows one late result. A
        // result without an id is passed on.
        if (result.id && m_synthesizedPromptResultIDs.removeOne(*result.id))
            return;
        m_events.send(frame);
        return;
    }
    case OmpRpcFrame::Kind::event:
    case OmpRpcFrame::Kind::uiRequest:
    case OmpRpcFrame::Kind::availableCommands:
        m_events.send(frame);
        return;
    case OmpRpcFrame::Kind::chunk:
    case OmpRpcFrame::Kind::malformedChunk:
    case OmpRpcFrame::Kind::ignored:
        return;
    }
}

void OmpRpcConnection::handleResponse(const OmpRpcResponse &response)
{
    // With req_4 and req_5 pending, a reply without an id fails req_4 and leaves req_5 waiting.
    if (!response.id) {
        // omp could not tell which request it refused: the oldest one pays.
        const auto call = m_callOrder.isEmpty() ? std::nullopt : removeCall(m_callOrder.first());
        if (!call || !call->fail(errorPointer(OmpRpcConnectionError::unattributed(response.command))))
            logError(QStringLiteral("omp rejected a frame nobody was waiting on: ") + response.command, lcOmpRpc());
        return;
    }
    const auto call = removeCall(*response.id);
    // Tells whether a waiting caller got this answer. resolve() and fail() give false when
    // something else, such as a timeout, settled the call first.
    bool taken = false;
    if (call && response.success) {
        taken = call->resolve(response.data);
    } else if (call) {
        // A refusal without a text still needs one: for set_model the caller gets "omp refused
        // set_model."
        const QString message = response.error.value_or(QStringLiteral("omp refused %1.").arg(response.command));
        taken = call->fail(errorPointer(OmpRpcError(message, response.code)));
    }
    // Answered already, timed out, cancelled or never ours: only a failure
    // is worth passing on.
    if (!taken && !response.success)
        m_events.send(OmpRpcFrame::response(response));
}

void OmpRpcConnection::synthesizePromptResult(const OmpRpcResponse &response)
{
    if (!response.success || response.command != QLatin1StringView("prompt"))
        return;
    // Only an explicit false counts. {"agentInvoked": false} produces a prompt result here, while
    // true, another type or missing data leaves the end of the turn to the agent.
    const QJsonValue invoked = QJsonDocument::fromJson(response.data).object().value(QLatin1StringView("agentInvoked"));
    if (!invoked.isBool() || invoked.toBool())
        return;
    // Nothing else will end this prompt's turn; the agent's own late prompt
    // result for it is dropped.
    if (response.id) {
        // Keeps the list bounded when the late results never come: the 17th id pushes out the 1st,
        // whose late result would then be forwarded.
        if (m_synthesizedPromptResultIDs.size() >= kSynthesizedPromptResultLimit)
            m_synthesizedPromptResultIDs.removeFirst();
        m_synthesizedPromptResultIDs.append(*response.id);
    }
    m_events.send(OmpRpcFrame::promptResult(response.id, false));
}

// Takes the call out of both containers and hands it to the caller to settle; gives nothing for an
// id that is not pending.
std::optional<PendingReply<QByteArray>> OmpRpcConnection::removeCall(const QString &id)
{
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return std::nullopt;
    // Copied out first, because erase() destroys the stored value and invalidates the iterator.
    PendingReply<QByteArray> call = it.value();
    m_calls.erase(it);
    m_callOrder.removeAll(id);
    return call;
}

void OmpRpcConnection::finish(std::exception_ptr error)
{
    // The first cause wins: a disconnect noticed after close() does not replace closed.
    if (m_ended)
        return;
    // Set before anyone is woken, so a resumed caller that tries again meets this error and cannot
    // register a new call. The error must not be null, since m_ended doubles as the flag.
    m_ended = error;
    m_readerToken.cancel();
    // Pending calls in the order they were made, then the ready waiters.
    const QStringList order = std::exchange(m_callOrder, {});
    // Taken out before the loop: callers that resume during it and call removeCall find nothing
    // and do not disturb the walk.
    const auto calls = std::exchange(m_calls, {});
    for (const QString &id : order) {
        if (const auto it = calls.constFind(id); it != calls.constEnd())
            it.value().fail(error);
    }
    const auto waiters = std::exchange(m_readyWaiters, {});
    for (const auto &waiter : waiters)
        waiter.fail(error);
    m_events.finish();
}

void OmpRpcConnection::throwIfEnded() const
{
    if (m_ended)
        std::rethrow_exception(m_ended);
}

Duration OmpRpcConnection::timeoutFor(const QString &command) const
{
    return isSlowCommand(command) ? m_slowTimeout : m_timeout;
}

} // namespace nemba
