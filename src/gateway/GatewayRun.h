#pragma once

#include "DeadlineClock.h"
#include "Endpoint.h"
#include "EndpointOptions.h"

#include "foundation/async/AsyncToolkit.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

namespace ovri {
class Connection;
}

// How one serving attempt ended.
struct GatewayStop
{
    enum class Kind { bindFailed, acceptEnded, cancelled };

    Kind kind = Kind::cancelled;
    QString failure; // bindFailed: the failure's description

    [[nodiscard]] static GatewayStop bindFailed(QString failure) { return {Kind::bindFailed, std::move(failure)}; }
    [[nodiscard]] static GatewayStop acceptEnded() { return {Kind::acceptEnded, {}}; }
    [[nodiscard]] static GatewayStop cancelled() { return {Kind::cancelled, {}}; }

    // For the restart log line: bindFailed("…"), acceptEnded or cancelled.
    [[nodiscard]] QString description() const;
};

// One serving run of the gateway: the bound endpoint, the bind in flight, the
// live connections and the tasks that serve them, all torn down together by
// stop(). A stopped run is never reused. Lives on the main thread; owned
// through a shared pointer, and its tasks hold it weakly.
class GatewayRun : public std::enable_shared_from_this<GatewayRun>
{
public:
    struct Live
    {
        QByteArray nodeID;
        std::shared_ptr<ovri::Connection> connection;
        bool isAdmitted = false;
        // Where a connection from a device that was not paired when it
        // connected comes from; absent for a paired device's connection.
        std::optional<QString> unpairedFrom;
        // A stream of it proved the pairing secret: the device waits for the
        // user, and never gives way to another stranger.
        bool hasProvedSecret = false;
    };

    // What becomes of a connection attempt before its handshake starts.
    enum class HandshakeAdmission { accept, retry, refuse };

    // One handshake in flight, counted until end() or until it goes.
    class Handshake
    {
    public:
        Handshake(std::weak_ptr<GatewayRun> run, QString address);
        ~Handshake() { end(); }
        Handshake(const Handshake &) = delete;
        Handshake &operator=(const Handshake &) = delete;
        void end();

    private:
        std::weak_ptr<GatewayRun> m_run;
        QString m_address;
        bool m_ended = false;
    };

    using Operation = std::function<QCoro::Task<>(CancellationToken)>;

    // The endpoint's close is awaited at most 3 seconds on `clock`.
    explicit GatewayRun(std::shared_ptr<DeadlineClock> clock, std::function<void()> onChange = {});
    ~GatewayRun();

    GatewayRun(const GatewayRun &) = delete;
    GatewayRun &operator=(const GatewayRun &) = delete;

    static constexpr std::chrono::seconds endpointCloseLimit{3};
    // Connections of devices that are not paired, before they are admitted:
    // an unknown peer can hold no more than these at once, in all and from
    // one address.
    static constexpr int unpairedConnectionLimit = 32;
    static constexpr int unpairedPerAddressLimit = 8;
    // Handshakes in flight at once: past the first number every attempt that
    // has not proved its address is asked to (a retry, which a flood from
    // forged or silent addresses never answers), well before the endpoint's
    // own bound; one address holds no more than the second.
    static constexpr int handshakeRetryThreshold = 16;
    static constexpr int handshakePerAddressLimit = 4;
    // What an admitted connection may send at once; until admission the
    // endpoint grants a connection far less.
    static constexpr std::uint64_t admittedReceiveWindow = 24ULL << 20;

    // Binds the endpoint. Fails with the library's error, or with
    // CancellationError when the run was stopped or `token` cancelled meanwhile
    // (the new endpoint is closed then, never kept).
    [[nodiscard]] QCoro::Task<std::shared_ptr<ovri::Endpoint>> bind(ovri::EndpointOptions options,
                                                                     CancellationToken token = {});
    // Starts `operation` as a task of the run until it ends; false (nothing
    // started) once the run is stopped. stop() cancels the task's token.
    bool track(Operation operation);
    // False (nothing added) once the run is stopped. `unpairedFrom`: the
    // address of a device that is not paired.
    bool addConnection(std::shared_ptr<ovri::Connection> connection, const QByteArray &nodeID,
                       std::optional<QString> unpairedFrom = std::nullopt);
    // Makes room for one more unpaired connection from `address`: at a limit,
    // the oldest unpaired connection there that has not proved the pairing
    // secret is closed ("busy") and forgotten. False, with nothing closed,
    // when every one there has proved it.
    bool makeRoomForUnpaired(const QString &address);
    void markProvedSecret(const QByteArray &nodeID);
    // Whether that very connection is still registered and has proved the secret.
    [[nodiscard]] bool hasProvedSecret(const std::shared_ptr<ovri::Connection> &connection) const;

    // An attempt from `address` (`validated`: it answered a retry).
    [[nodiscard]] HandshakeAdmission admitHandshake(const QString &address, bool validated) const;
    [[nodiscard]] std::shared_ptr<Handshake> startHandshake(const QString &address);
    [[nodiscard]] int handshakesInFlight() const { return m_handshakes; }
    // Closes the connections of that device not yet admitted (code 0, the
    // reason) and forgets them. How many there were.
    int closeUnadmitted(const QByteArray &nodeID, const QString &reason);
    // Every entry holding that very connection.
    void removeConnection(const std::shared_ptr<ovri::Connection> &connection);
    void admit(const QByteArray &nodeID);
    // An admitted live connection of that device.
    [[nodiscard]] bool isConnected(const QByteArray &nodeID) const;
    // Closes every live connection (code 0, the reason); with `forget` the
    // entries go too. How many there were.
    int closeAllConnections(const QString &reason, bool forget);
    // Stops the run once: cancels its tasks, closes its connections, the bind
    // in flight and the endpoint. Never fails.
    [[nodiscard]] QCoro::Task<> stop(QString reason);

    [[nodiscard]] const QList<Live> &connections() const { return m_connections; }
    [[nodiscard]] const std::shared_ptr<ovri::Endpoint> &endpoint() const { return m_endpoint; }
    [[nodiscard]] bool isStopped() const { return m_isStopped; }
    [[nodiscard]] bool isBinding() const { return m_binding.has_value(); }
    [[nodiscard]] qsizetype taskCount() const { return m_tasks.size(); }

    // Closes `endpoint`, waiting at most 3 seconds; failures are ignored.
    [[nodiscard]] static QCoro::Task<> closeEndpoint(std::shared_ptr<ovri::Endpoint> endpoint,
                                                     std::shared_ptr<DeadlineClock> clock);

private:
    void changed();
    void endHandshake(const QString &address);

    std::shared_ptr<DeadlineClock> m_clock;
    std::function<void()> m_onChange;
    QList<Live> m_connections;
    int m_handshakes = 0;
    QHash<QString, int> m_handshakesFrom;
    QHash<QUuid, TaskHandle<>> m_tasks;
    std::shared_ptr<ovri::Endpoint> m_endpoint;
    std::optional<TaskHandle<std::shared_ptr<ovri::Endpoint>>> m_binding;
    quint64 m_bindingSerial = 0;
    bool m_isStopped = false;
};

} // namespace nemba
