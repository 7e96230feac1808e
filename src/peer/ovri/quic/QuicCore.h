#pragma once

// The engine behind the library's objects: endpoints, connection attempts,
// connections and their streams, run on the I/O thread over ngtcp2 and
// GnuTLS. Every member may be called from any thread; waits are results that
// resume on the awaiting thread. Nothing here names a ngtcp2 or GnuTLS type.

#include "EndpointId.h"
#include "PathEvent.h"
#include "Stats.h"
#include "TransportAddr.h"
#include "foundation/async/AsyncResult.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nemba::ovri::quic {

// A failure of the stack in its diagnostic rendering ("Reset(7)",
// "ConnectionLost(TimedOut)"); the library's objects give it an error kind.
class StackError : public std::exception
{
public:
    explicit StackError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    {
    }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// Why a connection ended.
struct CloseCause
{
    enum class Kind : std::uint8_t {
        LocallyClosed,
        TimedOut,
        Reset,
        ApplicationClosed,
        ConnectionClosed,
        TransportError,
        VersionMismatch,
        CidsExhausted,
    };
    Kind kind = Kind::LocallyClosed;
    std::uint64_t code = 0;
    std::uint64_t frameType = 0;
    QByteArray reason;

    // "ApplicationClosed(ApplicationClose { error_code: 42, reason: b\"abc\" })"
    [[nodiscard]] QString debugText() const;
    // "closed by peer: abc (code 42)"
    [[nodiscard]] QString displayText() const;
};

// Switches for tests only; production leaves them all unset.
struct TestSettings
{
    // Idle time-out in milliseconds instead of 30 s (keep-alive then off).
    std::optional<std::uint64_t> idleTimeoutMs;
    // How long a dial waits for its handshake, in milliseconds, instead of 10 s.
    std::optional<std::uint64_t> handshakeTimeoutMs;
    // Announce no datagram support and refuse to send datagrams ("Disabled").
    bool datagramsDisabled = false;
    // Present no certificate at all.
    bool presentNoCertificate = false;
    // Present the certificate of this other 32-byte secret while signing the
    // handshake with our own key.
    std::optional<QByteArray> certificateOfSeed;
    // Bytes the datagram send buffer holds.
    std::optional<std::uint64_t> datagramSendBuffer;
    // A datagram socket read in place of the kernel's network reports (the
    // endpoint takes it over), and how long a burst of them takes to settle.
    std::optional<int> networkReportsFd;
    std::optional<std::uint64_t> networkSettleMs;
    // Server handshakes under way at once instead of 64.
    std::optional<std::size_t> serverHandshakeLimit;
};

// How a link that carries nothing is kept and given up: a PING after
// keepAliveMs without a packet, and closed as timed out after idleTimeoutMs
// (the smaller of both sides' time-outs applies to both).
struct LinkLiveness
{
    std::uint64_t idleTimeoutMs = 30000;
    std::uint64_t keepAliveMs = 10000;
};

struct EndpointConfig
{
    QByteArray secretSeed; // 32 bytes
    EndpointId id;
    QList<QByteArray> alpns;
    std::vector<IpSocketAddress> bindAddrs; // at most one per family
    // A socket asked for port 0 binds this port when it is free, else any.
    std::optional<std::uint16_t> preferredPort;
    LinkLiveness liveness;
    TestSettings test;
};

struct IncomingInfo
{
    IpSocketAddress remote;
    std::optional<QString> localIp;
    bool validated = false;
};

struct ReadChunk
{
    QByteArray data; // empty at the end of the stream
    bool finished = false;
};

class ConnectionCore;

// A connection attempt that reached an endpoint and waits for a decision.
class IncomingCore
{
public:
    virtual ~IncomingCore() = default;
    [[nodiscard]] virtual IncomingInfo info() const = 0;
    // The server-side handshake; fails with StackError when it cannot start.
    [[nodiscard]] virtual AsyncResult<std::shared_ptr<ConnectionCore>> accept() = 0;
    virtual void refuse() = 0;
    virtual void ignore() = 0;
    // Fails with StackError when the address is already validated (the attempt
    // is then refused).
    [[nodiscard]] virtual AsyncResult<> retry() = 0;
};

// One QUIC connection, from its handshake to its close.
class ConnectionCore
{
public:
    virtual ~ConnectionCore() = default;

    // Handshake: the ALPN once the handshake data has it, and the moment the
    // connection is usable (a client: confirmed). Both fail with StackError.
    [[nodiscard]] virtual AsyncResult<QByteArray> alpnKnown() = 0;
    [[nodiscard]] virtual AsyncResult<> established() = 0;

    [[nodiscard]] virtual QByteArray alpn() const = 0;
    [[nodiscard]] virtual std::optional<EndpointId> remoteId() const = 0;
    [[nodiscard]] virtual bool isClient() const = 0;
    [[nodiscard]] virtual ConnectionStats stats() const = 0;
    [[nodiscard]] virtual QList<PathSnapshot> paths() const = 0;
    [[nodiscard]] virtual std::optional<std::uint64_t> rttMs() const = 0;
    [[nodiscard]] virtual std::optional<std::uint64_t> maxDatagramSize() const = 0;
    [[nodiscard]] virtual std::uint64_t datagramSendBufferSpace() const = 0;
    [[nodiscard]] virtual std::optional<CloseCause> closeCause() const = 0;

    // Application close; the cause reads "closed" at once.
    virtual void close(std::uint64_t code, QByteArray reason) = 0;
    [[nodiscard]] virtual AsyncResult<CloseCause> closed() = 0;

    // Streams: the id of a new stream, or StackError with the connection error.
    [[nodiscard]] virtual AsyncResult<std::int64_t> openStream(bool bidi) = 0;
    [[nodiscard]] virtual AsyncResult<std::int64_t> acceptStream(bool bidi) = 0;

    // Datagrams. sendDatagram drops the oldest queued ones to make room;
    // StackError "UnsupportedByPeer", "Disabled", "TooLarge" or
    // "ConnectionLost(…)".
    virtual void sendDatagram(QByteArray data) = 0;
    [[nodiscard]] virtual AsyncResult<> sendDatagramWait(QByteArray data) = 0;
    [[nodiscard]] virtual AsyncResult<QByteArray> readDatagram() = 0;

    virtual void setMaxConcurrentStreams(bool bidi, std::uint64_t count) = 0;
    virtual void setReceiveWindow(std::uint64_t bytes) = 0;

    // Receive half of stream `id`.
    [[nodiscard]] virtual AsyncResult<ReadChunk> read(std::int64_t id, std::uint64_t limit) = 0;
    // Absent when the stack no longer holds an open receive state.
    [[nodiscard]] virtual AsyncResult<std::optional<std::uint64_t>> bytesRead(std::int64_t id) = 0;
    // False when the stream is already stopped or no longer tracked.
    [[nodiscard]] virtual AsyncResult<bool> stop(std::int64_t id, std::uint64_t code) = 0;
    [[nodiscard]] virtual AsyncResult<std::optional<std::uint64_t>> receivedReset(std::int64_t id) = 0;
    // Send half of stream `id`.
    [[nodiscard]] virtual AsyncResult<std::uint64_t> write(std::int64_t id, QByteArray data) = 0;
    [[nodiscard]] virtual AsyncResult<bool> finish(std::int64_t id) = 0;
    [[nodiscard]] virtual AsyncResult<bool> reset(std::int64_t id, std::uint64_t code) = 0;
    [[nodiscard]] virtual AsyncResult<std::optional<std::int32_t>> priority(std::int64_t id) = 0;
    [[nodiscard]] virtual AsyncResult<bool> setPriority(std::int64_t id, std::int32_t priority) = 0;
    [[nodiscard]] virtual AsyncResult<std::optional<std::uint64_t>> stopped(std::int64_t id) = 0;
    // The last object of a half went away.
    virtual void releaseSend(std::int64_t id) = 0;
    virtual void releaseRecv(std::int64_t id) = 0;

    // Where the connection's path events go (the I/O thread calls it): a
    // migration to a validated new path closes the old one and opens and
    // selects the new one.
    virtual void setPathEventSink(std::function<void(const PathEvent &)> sink) = 0;
};

// A client-side handshake over the dialled addresses; the first confirmed
// attempt wins.
class DialCore
{
public:
    virtual ~DialCore() = default;
    [[nodiscard]] virtual AsyncResult<QByteArray> alpnKnown() = 0;
    [[nodiscard]] virtual AsyncResult<std::shared_ptr<ConnectionCore>> established() = 0;
    // Drops the attempt: every connection it started is closed.
    virtual void abandon() = 0;
};

// A bound endpoint: its sockets, connections and queue of incoming attempts.
class EndpointCore
{
public:
    // Binds the sockets; StackError with the reason when that fails.
    [[nodiscard]] static std::shared_ptr<EndpointCore> bind(EndpointConfig config);
    virtual ~EndpointCore() = default;

    [[nodiscard]] virtual EndpointId id() const = 0;
    [[nodiscard]] virtual QByteArray secretSeed() const = 0;

    // Null once the endpoint is closed.
    [[nodiscard]] virtual AsyncResult<std::shared_ptr<IncomingCore>> acceptNext() = 0;
    // StackError when the endpoint is closed or nothing can be dialled.
    [[nodiscard]] virtual std::shared_ptr<DialCore> dial(std::vector<IpSocketAddress> addresses, EndpointId id,
                                                         QByteArray alpn) = 0;
    [[nodiscard]] virtual AsyncResult<> close() = 0;
    [[nodiscard]] virtual bool isClosed() const = 0;

    virtual void setAlpns(QList<QByteArray> alpns) = 0;
    [[nodiscard]] virtual QList<QByteArray> acceptedAlpns() const = 0;
    // Addresses this endpoint can be reached on: the bound port on every
    // address of every interface that is up, then the external addresses.
    [[nodiscard]] virtual std::vector<IpSocketAddress> directAddresses() const = 0;
    [[nodiscard]] virtual QStringList boundSockets() const = 0;
    virtual bool addExternalAddr(const IpSocketAddress &addr) = 0;
    virtual bool removeExternalAddr(const IpSocketAddress &addr) = 0;
    // What the endpoint learned of a remote endpoint; absent when nothing.
    [[nodiscard]] virtual std::optional<std::vector<IpSocketAddress>> knownAddresses(const EndpointId &id) const = 0;
    // Metric groups: "<group>:<metric>" to (value, description).
    [[nodiscard]] virtual QList<std::pair<QString, std::pair<std::int64_t, QString>>> metrics() const = 0;

    // Tests: stop sending packets (they stay queued) until released; drop
    // everything in and out until the hole is closed again.
    virtual void holdTransmit(bool hold) = 0;
    virtual void blackHole(bool on) = 0;
};

} // namespace nemba::ovri::quic

namespace nemba::ovri::quic {

// "ngtcp2 <version>": the QUIC stack this engine runs on.
[[nodiscard]] QString stackVersion();

} // namespace nemba::ovri::quic
