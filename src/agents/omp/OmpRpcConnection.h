#pragma once

#include "OmpPayloads.h"
#include "OmpRpcFrame.h"
#include "OmpUIResponse.h"

#include "foundation/async/AsyncToolkit.h"
#include "services/BackendByteCarrier.h"

#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// Our end of the omp agent's line RPC, one per omp bot. It owns the child's
// byte carrier, reads and classifies what the agent prints, waits for its
// ready frame, negotiates protocol version 2 when offered, matches replies to
// requests by id, times requests out on the injected clock, and hands every
// frame that is not a reply to events().
//
// Nothing starts at construction: the child is launched when the first ready
// wait starts the reader. Use it from one thread with a Qt event loop.
//
// Calls fail with OmpRpcConnectionError (timedOut, unattributed, and once the
// connection ended disconnected or closed), OmpRpcError (omp refused),
// OmpRpcFramingError or HermesTUIFramingError (unreadable output, which ends
// the connection), the carrier's errors, or CancellationError when the
// caller's token was cancelled.
class OmpRpcConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr Duration defaultTimeout = std::chrono::seconds(30);
    static constexpr Duration defaultSlowTimeout = std::chrono::seconds(120);

    // `timeout` bounds the ready wait and every request but the slow ones
    // ("prompt", "get_messages", "get_messages_page"), which `slowTimeout`
    // bounds. `clock` must outlive the connection.
    explicit OmpRpcConnection(std::shared_ptr<BackendByteCarrier> carrier, Clock &clock,
                              Duration timeout = defaultTimeout, Duration slowTimeout = defaultSlowTimeout,
                              QObject *parent = nullptr);
    // Fails whatever still waits with `closed`; the carrier stops the child
    // once its last owner lets it go.
    ~OmpRpcConnection() override;

    // Waits for the ready frame and, when the agent offers version 2, for the
    // one negotiation all callers share. Call before every request.
    [[nodiscard]] QCoro::Task<> prepare(CancellationToken token = {});

    // Sends one request and gives the reply's "data" as JSON text. The
    // payload is one of the omp payload records.
    template<typename Payload = OmpNoPayload>
    [[nodiscard]] QCoro::Task<QByteArray> perform(QString command, Payload payload = {}, CancellationToken token = {})
    {
        return performEncoded(std::move(command), [payload = std::move(payload)] { return QJsonValue(payload.toJson()); },
                              std::move(token));
    }

    // The agent's first ready frame; starts the reader, and so the child.
    [[nodiscard]] QCoro::Task<OmpReadyFrame> awaitReadyFrame(CancellationToken token = {});

    // Every frame that is not a reply to a waiting caller, in arrival order:
    // session events, UI requests, command updates, prompt results and failed
    // replies nobody waits for. Finished once the connection ended. One consumer.
    [[nodiscard]] const Channel<OmpRpcFrame> &events() const { return m_events; }

    // Writes the answer to one of the agent's UI requests; waits for the write
    // only. A failure leaves the connection open.
    [[nodiscard]] QCoro::Task<> respond(OmpUIResponse response);

    // Ends the connection with `closed`, then waits for the child to stop.
    [[nodiscard]] QCoro::Task<> close();

    [[nodiscard]] bool hasEnded() const { return m_ended != nullptr; }

private:
    [[nodiscard]] QCoro::Task<QByteArray> performEncoded(QString command, std::function<QJsonValue()> encodePayload,
                                                         CancellationToken token);
    void startReader();
    static QCoro::Task<> readLoop(QPointer<OmpRpcConnection> self, Channel<QByteArray> output,
                                  CancellationToken token);
    static QCoro::Task<> writeLine(QPointer<OmpRpcConnection> self, std::shared_ptr<BackendByteCarrier> carrier,
                                   QByteArray line, QString id);
    void handle(const OmpRpcFrame &frame);
    void handleResponse(const OmpRpcResponse &response);
    void synthesizePromptResult(const OmpRpcResponse &response);
    std::optional<PendingReply<QByteArray>> removeCall(const QString &id);
    void finish(std::exception_ptr error);
    void throwIfEnded() const;
    [[nodiscard]] Duration timeoutFor(const QString &command) const;

    const std::shared_ptr<BackendByteCarrier> m_carrier;
    Clock &m_clock;
    const Duration m_timeout;
    const Duration m_slowTimeout;
    const Channel<OmpRpcFrame> m_events;
    // Cancelled when the connection ends; the reader stops on it.
    const CancellationToken m_readerToken = CancellationToken::create();
    bool m_readerStarted = false;
    qint64 m_nextID = 1;
    qint64 m_nextWaiterID = 1;
    QHash<QString, PendingReply<QByteArray>> m_calls;
    // Pending request ids, oldest first.
    QStringList m_callOrder;
    QMap<qint64, PendingReply<OmpReadyFrame>> m_readyWaiters;
    std::optional<OmpReadyFrame> m_readyFrame;
    SharedTask<> m_negotiation;
    // A negotiation that succeeded stays done for the connection's life.
    bool m_negotiated = false;
    std::exception_ptr m_ended;
    // Prompts whose end was already announced from their reply, oldest first.
    QStringList m_synthesizedPromptResultIDs;
};

} // namespace nemba
