#pragma once

#include "OpenClawDeviceIdentity.h"
#include "OpenClawProtocol.h"
#include "OpenClawSocket.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/Channel.h"
#include "foundation/async/SharedTask.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class HttpClient;

// Where the connection's device identity comes from: a fixed one, or the
// process's store, read on a worker thread at the first handshake.
using OpenClawIdentitySource = std::function<OpenClawDeviceIdentity()>;

class OpenClawConnection;

// One subscriber's share of a connection's events, from its subscription
// until the socket closes. Dropping it unsubscribes, so a reader that stops
// leaves nothing buffering behind.
class OpenClawEvents
{
public:
    OpenClawEvents() = default;
    OpenClawEvents(std::weak_ptr<OpenClawConnection> connection, std::uint64_t id, Channel<openclaw::Event> channel);
    ~OpenClawEvents();
    OpenClawEvents(OpenClawEvents &&other) noexcept;
    OpenClawEvents &operator=(OpenClawEvents &&other) noexcept;
    OpenClawEvents(const OpenClawEvents &) = delete;
    OpenClawEvents &operator=(const OpenClawEvents &) = delete;

    // The next event; none once the socket closed (or after reset()).
    [[nodiscard]] QCoro::Task<std::optional<openclaw::Event>> next(CancellationToken token = {}) const
    {
        return m_channel.next(std::move(token));
    }
    // Unsubscribes now.
    void reset();

private:
    std::weak_ptr<OpenClawConnection> m_connection;
    std::uint64_t m_id = 0;
    Channel<openclaw::Event> m_channel;
};

// The one WebSocket client of an OpenClaw gateway: opens the socket on demand
// and runs the signed handshake (callers at the same time share one), sends
// requests and matches replies by id with a time-out each, hands every event
// to every current subscriber, and fails everything that waits when the
// socket goes. Use it from the thread that runs its event loop; timers,
// reader and handshake hold it weakly, so dropping the last owner closes the
// socket (1001).
class OpenClawConnection final : public std::enable_shared_from_this<OpenClawConnection>
{
public:
    static constexpr Duration requestTimeout = std::chrono::seconds(30);
    static constexpr Duration acceptedTimeout = std::chrono::seconds(1800);
    // Opening the socket and each handshake message.
    static constexpr Duration handshakeTimeout = std::chrono::seconds(30);
    static constexpr Duration artifactTimeout = std::chrono::seconds(60);
    static constexpr qint64 maxArtifactBytes = 100 * 1024 * 1024;
    // Events one subscriber has not read yet, by the size of their frames:
    // past this the connection closes rather than hold a flood.
    static constexpr qint64 maxUnreadEvents = 16 * 1024 * 1024;

    struct Options
    {
        // For tests that trust their own certificate; the system's trust otherwise.
        std::optional<QSslConfiguration> ssl;
    };

    // The WebSocket address of an endpoint text: trimmed, http(s) turned into
    // ws(s). Throws invalidEndpoint, or unsupported for a plain address to a
    // host other than this computer (the token would travel in clear).
    [[nodiscard]] static QUrl webSocketURL(const QString &endpoint);

    // Reads nothing and sends nothing: the identity is read at the first handshake.
    [[nodiscard]] static std::shared_ptr<OpenClawConnection> create(const QString &endpoint, QString token,
                                                                    OpenClawIdentitySource identity, Clock &clock,
                                                                    Options options = {});
    ~OpenClawConnection();
    OpenClawConnection(const OpenClawConnection &) = delete;
    OpenClawConnection &operator=(const OpenClawConnection &) = delete;

    [[nodiscard]] const QUrl &endpoint() const { return m_endpoint; }
    // The gateway runs here (loopback or "localhost"; no lookup).
    [[nodiscard]] bool isOnThisComputer() const;

    // Connects and shakes hands unless connected; concurrent callers share one attempt.
    [[nodiscard]] QCoro::Task<> ensureConnected();

    // The final reply's payload (null when it has none). Under expectsFinal an
    // "accepted" reply keeps the request open for 30 minutes more, telling
    // `onAccepted` the first time.
    [[nodiscard]] QCoro::Task<QJsonValue> request(QString method, QJsonValue params, bool expectsFinal = false,
                                                  std::function<void(const QJsonValue &)> onAccepted = {},
                                                  CancellationToken token = {});

    // Every event from now until the socket closes or the subscription goes.
    [[nodiscard]] OpenClawEvents events();
    [[nodiscard]] qsizetype subscriberCount() const { return m_subscribers.size(); }

    // A file the gateway serves over HTTP on the same scheme, host and port.
    [[nodiscard]] QCoro::Task<QByteArray> downloadArtifact(QString url);

    [[nodiscard]] bool isConnected() const { return m_socket != nullptr; }
    [[nodiscard]] const QSet<QString> &advertisedMethods() const { return m_advertisedMethods; }
    [[nodiscard]] std::int64_t maxPayload() const { return m_maxPayload; }
    [[nodiscard]] std::optional<std::int64_t> maxAttachmentBytes() const { return m_maxAttachmentBytes; }
    [[nodiscard]] std::optional<std::int64_t> maxImageBytes() const { return m_maxImageBytes; }

private:
    friend class OpenClawEvents;

    struct PendingRequest
    {
        AsyncResult<QJsonValue> reply;
        bool expectsFinal = false;
        std::function<void(const QJsonValue &)> onAccepted;
        bool accepted = false;
        TimerId timeout{};
    };

    OpenClawConnection(QUrl endpoint, QString token, OpenClawIdentitySource identity, Clock &clock, Options options);

    static QCoro::Task<> openSocket(std::weak_ptr<OpenClawConnection> weak);
    // What one subscriber has not read yet: each event's frame size, oldest first.
    struct Backlog
    {
        std::deque<qint64> sizes;
        qint64 bytes = 0;
    };

    struct Subscriber
    {
        Channel<openclaw::Event> channel;
        std::shared_ptr<Backlog> backlog;
    };

    static QCoro::Task<> receiveLoop(std::weak_ptr<OpenClawConnection> weak, Channel<OpenClawSocket::Message> messages,
                                     std::uint64_t generation, QUrl endpoint, CancellationToken token);
    QCoro::Task<OpenClawDeviceIdentity> identity();
    // Throws when a subscriber has fallen too far behind.
    void receive(const openclaw::Frame &frame, qint64 size);
    void close(std::optional<std::uint64_t> generation, std::exception_ptr error);
    void settle(const QString &id, std::exception_ptr error);
    TimerId scheduleExpiry(const QString &id, Duration after);

    const QUrl m_endpoint;
    const QString m_token;
    const OpenClawIdentitySource m_identitySource;
    std::optional<OpenClawDeviceIdentity> m_identity;
    Clock &m_clock;
    const Options m_options;
    // Made with the first artifact download.
    std::unique_ptr<HttpClient> m_http;

    std::shared_ptr<OpenClawSocket> m_socket;
    SharedTask<> m_connect;
    std::uint64_t m_generation = 0;
    std::uint64_t m_nextGeneration = 1;
    std::optional<TaskHandle<>> m_receiveTask;
    QHash<QString, PendingRequest> m_pending;
    QMap<std::uint64_t, Subscriber> m_subscribers;
    std::uint64_t m_nextSubscriber = 1;
    QSet<QString> m_advertisedMethods;
    std::int64_t m_maxPayload = openclaw::defaultMaxPayload;
    std::optional<std::int64_t> m_maxAttachmentBytes;
    std::optional<std::int64_t> m_maxImageBytes;
};

} // namespace nemba
