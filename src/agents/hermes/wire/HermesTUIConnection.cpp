/*
 * Runs a line-based request and event exchange with a Hermes gateway over a byte carrier. A single
 * reader task splits the output into lines, decodes them and passes each frame to receive, which
 * settles the waiting call with the same id or sends an event on. Calls first wait for the
 * gateway's ready event, then store a waiter, then write. Requests that come from the gateway are
 * kept open by key until they are answered, declined or withdrawn. Whatever ends the connection
 * goes through finish, which fails all waiters and closes the event channel; tasks hold the
 * connection weakly, so they do not keep it alive.
 */
#include "HermesTUIConnection.h"

#include "HermesTUIConnectionError.h"

#include "BackendError.h"

#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/HermesTUIFramingError.h"
#include "services/JSONLineBuffer.h"
#include "services/WireHelpers.h"

#include <QJsonDocument>
#include <QSet>

#include <utility>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcHermesTUIRPC, "hermes-tui-rpc")

namespace {

const QString readyEventType = QStringLiteral("gateway.ready");
const QString hermesRequestCancelType = QStringLiteral("request.cancel");

// The gateway's requests a card answers; every other one is refused.
bool isAnsweredHermesRequest(const QString &method)
{
    return method == QLatin1String("approval") || method == QLatin1String("clarify");
}

// A password or a secret: Nemba has none to give, so it declines at once
// (an empty value) and the turn says so.
bool isDeclinedHermesRequest(const QString &method)
{
    return method == QLatin1String("sudo") || method == QLatin1String("secret");
}

// Lines up to this size decode in well under a millisecond and stay on the
// connection's thread; longer ones (a file inlined in a reply) decode on a
// worker, one at a time, so the frames keep their order.
constexpr qsizetype hermesInlineDecodeLimit = 64 * 1024;

// What a person sees of a time-out names no wire method; the log does.
void logHermesTUITimeout(const QString &method, Duration timeout)
{
    logWarning(QStringLiteral("hermes tui got no answer to %1 within %2 s")
                   .arg(method)
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
               lcHermesTUIRPC());
}

} // namespace

// The connection has to be owned by a shared_ptr: weak_from_this gives an empty reference
// otherwise, and the reader and the callbacks would find no connection.
std::shared_ptr<HermesTUIConnection> HermesTUIConnection::create(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock,
                                                                 Duration timeout, Duration slowTimeout)
{
    return std::shared_ptr<HermesTUIConnection>(new HermesTUIConnection(std::move(carrier), clock, timeout, slowTimeout));
}

HermesTUIConnection::HermesTUIConnection(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock, Duration timeout,
                                         Duration slowTimeout)
    : m_carrier(std::move(carrier))
    , m_clock(clock)
    , m_timeout(timeout)
    , m_slowTimeout(slowTimeout)
{
}

HermesTUIConnection::~HermesTUIConnection()
{
    // Nobody holds the connection any more: whoever still waits hears why.
    finish(std::make_exception_ptr(HermesTUIConnectionError::closed()));
}

// These methods wait for m_slowTimeout in call, all others for m_timeout.
bool HermesTUIConnection::isSlowMethod(const QString &method)
{
    static const QSet<QString> slowMethods{QStringLiteral("prompt.submit"), QStringLiteral("slash.exec"),
                                           QStringLiteral("command.dispatch")};
    return slowMethods.contains(method);
}

// Can be called repeatedly: with a reader running or the connection ended it does nothing, which
// lets ready call it each time.
void HermesTUIConnection::start()
{
    if (m_reader || m_ended)
        return;
    Channel<QByteArray> output = m_carrier->start();
    std::weak_ptr<HermesTUIConnection> weak = weak_from_this();
    m_reader = startTask([weak, output](CancellationToken token) { return read(weak, output, std::move(token)); });
    // The reader may already have ended the connection before it was stored.
    if (m_ended) {
        m_reader->cancel();
        m_reader.reset();
    }
}

QCoro::Task<HermesTUIEvent> HermesTUIConnection::ready(CancellationToken token)
{
    if (m_ended)
        std::rethrow_exception(m_ended);
    if (m_readyEvent)
        co_return *m_readyEvent;
    start();
    const std::int64_t key = m_nextWaiterID++;
    token.throwIfCancelled();
    // start may have let the reader run already. An end or a ready event that came then found no
    // waiter of this call to wake, so both are looked at again before one is stored.
    if (m_ended)
        std::rethrow_exception(m_ended);
    if (m_readyEvent)
        co_return *m_readyEvent;

    std::weak_ptr<HermesTUIConnection> weak = weak_from_this();
    // The time-out takes its own entry out of the map, so a ready event that comes later does not
    // settle this waiter again.
    PendingReply<HermesTUIEvent> waiter(m_clock, m_timeout, [weak, key, timeout = m_timeout] {
        if (auto self = weak.lock())
            self->m_readyWaiters.remove(key);
        logHermesTUITimeout(readyEventType, timeout);
        return std::make_exception_ptr(HermesTUIConnectionError::timedOut(readyEventType));
    });
    m_readyWaiters.insert(key, waiter);
    // Registered after the waiter is stored, so that a cancellation finds an entry to fail. The
    // registration lives in the coroutine and so covers the whole wait.
    const CancellationRegistration registration = token.onCancel([weak, key] {
        if (auto self = weak.lock())
            self->failReadyWaiter(key, std::make_exception_ptr(CancellationError()));
    });
    // The connection may be gone by the time this resumes: touch nothing of it.
    co_return co_await waiter.value();
}

QCoro::Task<QByteArray> HermesTUIConnection::call(QString method, QJsonObject params, CancellationToken token)
{
    // Taken before the first wait: the connection can be destroyed during it, and afterwards only
    // this reference may be used to find out.
    std::weak_ptr<HermesTUIConnection> weak = weak_from_this();
    (void)co_await ready(token);
    auto self = weak.lock();
    if (!self)
        throw HermesTUIConnectionError::closed();
    if (m_ended)
        std::rethrow_exception(m_ended);

    const std::int64_t id = m_nextID++;
    QByteArray line = hermesTUIRequestLine(id, method, params);
    // Checked before anything is stored or sent, so a call cancelled while it waited for ready
    // leaves nothing to undo.
    token.throwIfCancelled();

    const Duration timeout = isSlowMethod(method) ? m_slowTimeout : m_timeout;
    PendingReply<QByteArray> waiter(m_clock, timeout, [weak, id, method, timeout] {
        if (auto connection = weak.lock())
            connection->m_calls.remove(id);
        logHermesTUITimeout(method, timeout);
        return std::make_exception_ptr(HermesTUIConnectionError::timedOut(method));
    });
    m_calls.insert(id, waiter);
    const CancellationRegistration registration = token.onCancel([weak, id] {
        if (auto connection = weak.lock())
            connection->failCall(id, std::make_exception_ptr(CancellationError()));
    });
    // Only now, with the waiter stored, may the request leave: its reply cannot overtake it.
    (void)startTask([weak, id, line = std::move(line)](CancellationToken) { return write(weak, id, line); });
    // Gives up ownership for the long wait. If the last outside owner lets go meanwhile, the
    // destructor runs and fails this waiter, where a kept reference would hold the connection open
    // until the reply or the time-out.
    self.reset();
    co_return co_await waiter.value();
}

// Holds the carrier but not the connection while sending. A failed send fails just the call with
// this id; whether the connection ends is left to the reader.
QCoro::Task<> HermesTUIConnection::write(std::weak_ptr<HermesTUIConnection> weak, std::int64_t id, QByteArray line)
{
    std::shared_ptr<BackendByteCarrier> carrier;
    if (auto self = weak.lock())
        carrier = self->m_carrier;
    if (!carrier)
        co_return;
    try {
        co_await carrier->send(std::move(line));
    } catch (...) {
        if (auto self = weak.lock())
            self->failCall(id, std::current_exception());
    }
}

QCoro::Task<> HermesTUIConnection::read(std::weak_ptr<HermesTUIConnection> weak, Channel<QByteArray> output,
                                        CancellationToken token)
{
    JSONLineBuffer buffer;
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await output.next(token);
        } catch (...) {
            // A cancelled reader leaves without a word, since the connection has then already
            // ended with its own reason.
            if (!token.isCancelled()) {
                if (auto self = weak.lock())
                    self->finish(std::current_exception());
            }
            co_return;
        }
        if (!chunk)
            break;
        QList<QByteArray> lines;
        try {
            // A chunk need not match a line: it may complete several or none, and the buffer keeps
            // the rest for the next one.
            lines = buffer.append(*chunk);
        } catch (const HermesTUIFramingError &) {
            logError(QStringLiteral("hermes tui sent a line longer than %1 bytes; the connection ends")
                         .arg(JSONLineBuffer::maximumLineLength),
                     lcHermesTUIRPC());
            if (auto self = weak.lock())
                self->finish(std::current_exception());
            co_return;
        }
        for (const QByteArray &line : std::as_const(lines)) {
            std::optional<HermesTUIFrame> frame;
            if (line.size() <= hermesInlineDecodeLimit) {
                frame = HermesTUIFrame::decode(line);
            } else {
                // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
                QCoro::Task<std::optional<HermesTUIFrame>> decoding
                    = runDetached<std::optional<HermesTUIFrame>>([line] { return HermesTUIFrame::decode(line); });
                // The reader waits here for the worker, so later lines cannot pass a long one. The
                // connection may have ended in the meantime, hence the check for cancellation
                // before the frame is used.
                frame = co_await std::move(decoding);
                if (token.isCancelled())
                    co_return;
            }
            // A line that does not decode is skipped and the connection goes on.
            if (!frame)
                continue;
            // Locked anew for each frame, because handling the one before may have released the
            // last owner.
            if (auto self = weak.lock())
                self->receive(std::move(*frame));
        }
    }
    if (!buffer.isEmpty())
        logError(QStringLiteral("hermes tui stopped mid-frame"), lcHermesTUIRPC());
    if (auto self = weak.lock())
        self->finish(std::make_exception_ptr(HermesTUIConnectionError::disconnected()));
}

void HermesTUIConnection::receive(HermesTUIFrame frame)
{
    if (auto *reply = std::get_if<HermesTUIFrame::Reply>(&frame.value)) {
        // A reply nobody waits for (timed out, cancelled, never sent) is dropped.
        const auto it = m_calls.find(reply->id);
        if (it == m_calls.end())
            return;
        // The entry is removed before the waiter is settled, so whatever runs as a result no
        // longer finds this id. The copy keeps the waiter usable after the erase.
        const PendingReply<QByteArray> waiter = *it;
        m_calls.erase(it);
        if (auto *result = std::get_if<QByteArray>(&reply->reply)) {
            waiter.resolve(*result);
            return;
        }
        const auto &failure = std::get<HermesTUIFailure>(reply->reply);
        // Without a message a person sees only the code; what else it held is logged.
        if (isBlank(failure.message)) {
            logWarning(QStringLiteral("hermes tui refused request %1 with code %2 and no message; data: %3")
                           .arg(reply->id)
                           .arg(failure.code)
                           .arg(previewLine(QString::fromUtf8(failure.data), 200)),
                       lcHermesTUIRPC());
        }
        waiter.fail(std::make_exception_ptr(failure));
        return;
    }
    if (auto *unattributed = std::get_if<HermesTUIFrame::Unattributed>(&frame.value)) {
        logError(QStringLiteral("hermes tui rejected a frame: %1").arg(unattributed->failure.code), lcHermesTUIRPC());
        return;
    }
    auto &event = std::get<HermesTUIEvent>(frame.value);
    // A request that is not admitted has been dealt with there, and the event channel does not see
    // it.
    if (event.isRequest() && !admitRequest(event))
        return;
    if (!event.isRequest() && event.type == hermesRequestCancelType) {
        // Withdrawn: the gateway no longer waits, so no answer goes.
        const QJsonObject payload = QJsonDocument::fromJson(event.payload).object();
        const QJsonValue id = payload.value(QLatin1String("id"));
        m_openRequests.remove(hermesTUIRequestKey(id));
    }
    // Only the first ready event is kept and wakes the waiters; a later one is still sent on as an
    // ordinary event. The map is emptied before the loop, so a woken caller cannot change what is
    // being walked.
    if (event.type == readyEventType && !m_readyEvent) {
        m_readyEvent = event;
        const auto waiters = std::exchange(m_readyWaiters, {});
        for (const auto &waiter : waiters)
            waiter.resolve(event);
    }
    m_events.send(std::move(event));
}

// Returns whether the event should go on to the channel. Only a request that a card can answer is
// entered as open; the others get their reply here, except a repeat, which gets none.
bool HermesTUIConnection::admitRequest(const HermesTUIEvent &request)
{
    const QString key = request.requestKey();
    if (isDeclinedHermesRequest(request.type)) {
        logWarning(QStringLiteral("hermes tui asked %1, which Nemba cannot give; declined").arg(request.type), lcHermesTUIRPC());
        writeUnattributed(hermesTUIResultLine(request.requestID, QJsonObject{{QStringLiteral("value"), QString()}}));
        // The decline is already on its way, so the event is passed on for information only, and
        // just when a session is named to show it in. It is not entered as open, so answerRequest
        // would throw for it.
        return !request.sessionID.isEmpty();
    }
    if (!isAnsweredHermesRequest(request.type)) {
        logWarning(QStringLiteral("hermes tui asked %1, which Nemba does not answer; refused").arg(request.type),
                   lcHermesTUIRPC());
        writeUnattributed(hermesTUIErrorLine(request.requestID, -32601, QStringLiteral("Method not found: ") + request.type));
        return false;
    }
    if (request.sessionID.isEmpty()) {
        // No chat to show it in: refused, so the gateway does not wait for nobody.
        writeUnattributed(hermesTUIErrorLine(request.requestID, -32602, QStringLiteral("The request names no session.")));
        return false;
    }
    if (m_openRequests.contains(key)) {
        // A repeat of a request still open: the card it made stands.
        return false;
    }
    m_openRequests.insert(key, OpenRequest{request.requestID, request.type, request.sessionID});
    return true;
}

// For lines that no call waits on. The task owns the carrier, so the write can finish after the
// connection is gone, and a failure is logged without reaching the caller.
void HermesTUIConnection::writeUnattributed(QByteArray line)
{
    std::shared_ptr<BackendByteCarrier> carrier = m_carrier;
    (void)startTask([carrier, line = std::move(line)](CancellationToken) -> QCoro::Task<> {
        try {
            co_await carrier->send(line);
        } catch (...) {
            // The connection ends on its own when the pipe is gone.
            logWarning(QStringLiteral("hermes tui: an answer to a request could not be written"), lcHermesTUIRPC());
        }
    });
}

QCoro::Task<> HermesTUIConnection::answerRequest(QString key, QJsonObject result)
{
    const auto it = m_openRequests.find(key);
    // An unknown key covers a request that was answered, declined or withdrawn before; the
    // person's answer then comes too late and the caller is told so.
    if (it == m_openRequests.end() || m_ended)
        throw BackendError::unreachable(QStringLiteral("Hermes stopped waiting for this answer."));
    const QByteArray line = hermesTUIResultLine(it->id, result);
    // Erased before the send is awaited, so a second answer given meanwhile throws and does not
    // reach the gateway. The line is built first because the iterator is dead after this.
    m_openRequests.erase(it);
    const std::shared_ptr<BackendByteCarrier> carrier = m_carrier;
    co_await carrier->send(line);
}

// Enters an open request that did not come through receive, so that answerRequest and
// declineRequests can find it. An entry already there under the same key stays as it is.
void HermesTUIConnection::adoptRequest(const QJsonValue &id, const QString &method, const QString &handle)
{
    const QString key = hermesTUIRequestKey(id);
    if (key.isEmpty() || m_ended || !isAnsweredHermesRequest(method) || m_openRequests.contains(key))
        return;
    m_openRequests.insert(key, OpenRequest{id, method, handle});
}

// Answers every open request of one session with a refusal, so the gateway does not go on waiting
// for them. An approval needs an explicit "deny"; erase returns the next entry, so the loop steps
// forward itself only past other sessions.
void HermesTUIConnection::declineRequests(const QString &handle)
{
    for (auto it = m_openRequests.begin(); it != m_openRequests.end();) {
        if (it->sessionID != handle) {
            ++it;
            continue;
        }
        QJsonObject result;
        if (it->method == QLatin1String("approval"))
            result.insert(QStringLiteral("choice"), QStringLiteral("deny"));
        // A clarify answered without "answers" is cancelled as a whole.
        writeUnattributed(hermesTUIResultLine(it->id, result));
        it = m_openRequests.erase(it);
    }
}

// A cancellation, a failed write, a reply and a time-out can compete for one call. The first to
// remove the entry decides; for a later one the id is missing and nothing happens.
void HermesTUIConnection::failCall(std::int64_t id, std::exception_ptr error)
{
    const auto it = m_calls.find(id);
    if (it == m_calls.end())
        return;
    const PendingReply<QByteArray> waiter = *it;
    m_calls.erase(it);
    waiter.fail(std::move(error));
}

void HermesTUIConnection::failReadyWaiter(std::int64_t key, std::exception_ptr error)
{
    const auto it = m_readyWaiters.find(key);
    if (it == m_readyWaiters.end())
        return;
    const PendingReply<HermesTUIEvent> waiter = *it;
    m_readyWaiters.erase(it);
    waiter.fail(std::move(error));
}

// The first reason stands: after a framing error, the destructor's closed() changes nothing.
void HermesTUIConnection::finish(std::exception_ptr error)
{
    if (m_ended)
        return;
    // Set before any waiter is failed, so that a caller woken below who tries again meets the
    // ended connection and does not start a new reader.
    m_ended = error;
    if (m_reader) {
        m_reader->cancel();
        m_reader.reset();
    }
    // Moved out of the member first, so that callers woken in the loop cannot alter the map during
    // the walk.
    const auto calls = std::exchange(m_calls, {});
    for (const auto &waiter : calls)
        waiter.fail(error);
    const auto readyWaiters = std::exchange(m_readyWaiters, {});
    for (const auto &waiter : readyWaiters)
        waiter.fail(error);
    // Dropped without a reply to the gateway; a later answerRequest for one of them throws.
    m_openRequests.clear();
    m_events.finish();
}

} // namespace nemba
