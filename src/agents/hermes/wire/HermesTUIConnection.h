#pragma once

#include "HermesTUIFrame.h"

#include "foundation/async/CancellationToken.h"
#include "foundation/async/Channel.h"
#include "foundation/async/PendingReply.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"
#include "services/BackendByteCarrier.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace nemba {

// The JSON-RPC client of one running Hermes TUI gateway: starts the process
// on first use, waits for "gateway.ready", numbers requests, matches replies
// to their callers with a time-out per call and hands every event to one
// stream. It ends once, failing everything that still waits; the process
// itself belongs to whoever shuts the carrier down.
//
// Use it from the one thread that runs its event loop. The reader, the
// per-request writes and the timers hold it weakly, so a connection nobody
// holds is freed and its callers fail with closed.
class HermesTUIConnection final : public std::enable_shared_from_this<HermesTUIConnection>
{
public:
    static constexpr Duration defaultTimeout = std::chrono::seconds(30);
    static constexpr Duration defaultSlowTimeout = std::chrono::seconds(660);

    // `clock` times the calls and must outlive the connection.
    [[nodiscard]] static std::shared_ptr<HermesTUIConnection> create(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock,
                                                                     Duration timeout = defaultTimeout,
                                                                     Duration slowTimeout = defaultSlowTimeout);
    ~HermesTUIConnection();
    HermesTUIConnection(const HermesTUIConnection &) = delete;
    HermesTUIConnection &operator=(const HermesTUIConnection &) = delete;

    // Methods that may run for minutes and so wait the slow time-out.
    [[nodiscard]] static bool isSlowMethod(const QString &method);

    // Starts the process and the reader once; nothing after the end.
    void start();

    // The first "gateway.ready" event; starts the connection. Throws the
    // ending error, HermesTUIConnectionError::timedOut("gateway.ready") or
    // CancellationError.
    [[nodiscard]] QCoro::Task<HermesTUIEvent> ready(CancellationToken token = {});

    // Calls `method` once the gateway is ready and answers the JSON text of
    // its result (empty for null or missing). Throws the gateway's
    // HermesTUIFailure, a time-out naming the method, the carrier's write
    // error, the ending error or CancellationError.
    [[nodiscard]] QCoro::Task<QByteArray> call(QString method, QJsonObject params = {}, CancellationToken token = {});

    // Any parameter record with a toJson() object; an encoding error reaches
    // the caller and nothing is written.
    template<typename Params>
        requires requires(const Params &params) {
            { params.toJson() } -> std::convertible_to<QJsonObject>;
        }
    [[nodiscard]] QCoro::Task<QByteArray> call(QString method, const Params &params, CancellationToken token = {})
    {
        return call(std::move(method), QJsonObject(params.toJson()), std::move(token));
    }

    // The clock that times the calls, and how long an ordinary call (and the start) may take.
    [[nodiscard]] Clock &clock() const { return m_clock; }
    [[nodiscard]] Duration timeout() const { return m_timeout; }

    // The carrier of the gateway process, which whoever owns the process shuts down.
    [[nodiscard]] const std::shared_ptr<BackendByteCarrier> &carrier() const { return m_carrier; }

    // Every event in arrival order, "gateway.ready" included; ends with the connection.
    // The gateway's "approval" and "clarify" requests come here too, each
    // waiting for one answer; its "sudo" and "secret" requests come already
    // declined (Nemba has no password to give); every other request is
    // refused at once (-32601), and "request.cancel" closes the request it names.
    [[nodiscard]] Channel<HermesTUIEvent> events() const { return m_events; }

    // Whether the gateway still waits on the request `key` (HermesTUIEvent::requestKey).
    [[nodiscard]] bool isRequestOpen(const QString &key) const { return m_openRequests.contains(key); }
    // Answers the open request `key` once, with `result`. Throws
    // BackendError::unreachable when the gateway no longer waits on it, and
    // the carrier's write error.
    [[nodiscard]] QCoro::Task<> answerRequest(QString key, QJsonObject result);
    // Takes a request the gateway reports open (a resumed session's
    // "open_requests") as one to answer, unless it already is.
    void adoptRequest(const QJsonValue &id, const QString &method, const QString &handle);
    // Declines every request still open for the session under `handle`: an
    // approval is denied, a question batch cancelled.
    void declineRequests(const QString &handle);

    // The error that ended the connection, if it has ended.
    [[nodiscard]] std::exception_ptr ended() const { return m_ended; }
    // Whether the gateway said it was ready, even if the connection has ended since.
    [[nodiscard]] bool wasReady() const { return m_readyEvent.has_value(); }

    // Ends the connection with `error`; the first reason stays.
    void finish(std::exception_ptr error);

private:
    HermesTUIConnection(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock, Duration timeout, Duration slowTimeout);

    static QCoro::Task<> read(std::weak_ptr<HermesTUIConnection> weak, Channel<QByteArray> output, CancellationToken token);
    static QCoro::Task<> write(std::weak_ptr<HermesTUIConnection> weak, std::int64_t id, QByteArray line);

    void receive(HermesTUIFrame frame);
    // Takes the request event's place in the stream; false when it was answered at once.
    bool admitRequest(const HermesTUIEvent &request);
    void writeUnattributed(QByteArray line);
    void failCall(std::int64_t id, std::exception_ptr error);
    void failReadyWaiter(std::int64_t key, std::exception_ptr error);

    const std::shared_ptr<BackendByteCarrier> m_carrier;
    Clock &m_clock;
    const Duration m_timeout;
    const Duration m_slowTimeout;
    const Channel<HermesTUIEvent> m_events;
    std::optional<TaskHandle<>> m_reader;
    std::int64_t m_nextID = 1;
    std::int64_t m_nextWaiterID = 1;
    QMap<std::int64_t, PendingReply<QByteArray>> m_calls;
    // Ordered, so callers waiting together resume in the order they came.
    QMap<std::int64_t, PendingReply<HermesTUIEvent>> m_readyWaiters;
    std::optional<HermesTUIEvent> m_readyEvent;
    struct OpenRequest
    {
        QJsonValue id;
        QString method;
        QString sessionID;
    };
    // The gateway's requests not answered or withdrawn yet, by key.
    QHash<QString, OpenRequest> m_openRequests;
    std::exception_ptr m_ended;
};

} // namespace nemba
