/*
 * Carries QUIC connections over UDP with ngtcp2 and GnuTLS. The endpoint reads its sockets and
 * hands each packet, by destination connection id, to a connection, to an attempt awaiting a
 * decision, or to a new attempt. Public calls post to the I/O loop, where a call that cannot
 * finish yet is kept and tried again after later I/O. A connection gathers its work into one
 * deferred pass that wakes callers, returns credit, writes packets and arms the timer. Every end
 * of a connection goes through retire(), which fails what still waits. Fields read by callers'
 * threads are under a mutex.
 */
#include "QuicCore.h"

#include "IoLoop.h"
#include "Tls.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace nemba::ovri::quic {

namespace {

// Packets with a short header do not state how long their connection id is, so dispatch() has to
// assume this length when it looks one up. Every id we hand out must therefore have it.
constexpr std::size_t cidLength = 18;
constexpr std::uint64_t msNs = 1000000ULL;
// The first stream allowance for each direction. It is announced in params() and is also the
// starting value of m_maxBidi and m_maxUni; the two must agree, as setMaxConcurrentStreams() works
// with differences from them.
constexpr std::uint64_t concurrentStreams = 100;
// Windows that carry a bulk transfer at loopback speed; ngtcp2 grows them up
// to the maxima as the peer reads.
constexpr std::uint64_t streamWindow = 8ULL << 20;
// Also the starting value of m_window, which has to match what was announced to the peer.
// startServer() replaces both.
constexpr std::uint64_t connectionWindow = 24ULL << 20;
// Ceilings for the automatic window growth in ngtcp2, handed over in settings().
constexpr std::uint64_t maxStreamWindow = 32ULL << 20;
constexpr std::uint64_t maxConnectionWindow = 64ULL << 20;
// What a connection we accepted may send before the application has vouched
// for its peer (set_receive_window): enough for requests and their headers,
// not a buffer an unknown peer can fill by the megabyte.
constexpr std::uint64_t acceptedConnectionWindow = 256ULL << 10;
// How much of a stream's data may be held unsent or unacknowledged. write() accepts part of a
// larger buffer, and waits when the stream is already at the limit.
constexpr std::uint64_t sendBufferPerStream = 4ULL << 20;
constexpr std::uint64_t defaultDatagramBuffer = 1ULL << 20;
constexpr std::uint64_t maxDatagramFrame = 65535;
// Datagrams the application has not read yet; beyond this many the oldest is dropped for the
// newest.
constexpr std::size_t receivedDatagramLimit = 1024;
// Bounds one flush so that a bulk sender lets the loop read sockets and serve other connections in
// between.
constexpr std::size_t packetsPerFlush = 64;
// Bounds one read callback. Epoll reports the socket again while packets are left in it, so the
// rest is read in the next pass.
constexpr std::size_t packetsPerRead = 256;
// Packets kept per undecided attempt; later ones are dropped and left to the client's
// retransmission.
constexpr std::size_t pendingPacketLimit = 16;
// Attempts that may queue while no accept call is waiting. The next one is refused with a packet
// rather than left in silence.
constexpr std::size_t incomingQueueLimit = 256;
// Server handshakes under way at once. Each holds a TLS session and the
// connection's state until it completes or times out; past this many the
// oldest gives way, so attempts that never finish cannot take the memory.
constexpr std::size_t serverHandshakeLimit = 64;
// How long a dialled address may stay silent before the next one is tried beside it.
constexpr std::uint64_t dialStaggerNs = 250 * msNs;
constexpr std::uint64_t retryTokenLifetimeNs = 10000 * msNs;
// Larger than the payload of any UDP datagram, so recvmsg never cuts one short.
constexpr std::size_t packetBuffer = 65536;

void fillRandom(std::uint8_t *dest, std::size_t len)
{
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

ngtcp2_cid randomCid()
{
    ngtcp2_cid cid{};
    cid.datalen = cidLength;
    fillRandom(cid.data, cidLength);
    return cid;
}

// The id's raw bytes as a map key. The length is passed explicitly because an id may contain zero
// bytes.
std::string cidKey(const std::uint8_t *data, std::size_t len)
{
    return std::string(reinterpret_cast<const char *>(data), len);
}

std::string cidKey(const ngtcp2_cid &cid)
{
    return cidKey(cid.data, cid.datalen);
}

// A socket address with its length, large enough for both IP versions. ngtcp2 paths point into
// such objects, so one that a path refers to has to stay where it is.
struct SockAddr
{
    sockaddr_storage storage{};
    socklen_t len = 0;

    [[nodiscard]] const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&storage); }
    [[nodiscard]] sockaddr *sa() { return reinterpret_cast<sockaddr *>(&storage); }
    [[nodiscard]] bool v6() const { return storage.ss_family == AF_INET6; }
};

// The address bytes are already in network order and are copied as they are; only the port is
// swapped. The IPv6 scope stays zero, which is why directAddresses() leaves link-local addresses
// out.
SockAddr toSockAddr(const IpSocketAddress &address)
{
    SockAddr out;
    if (address.v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(&in6->sin6_addr, address.address.data(), 16);
        out.len = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&out.storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(address.port);
        std::memcpy(&in4->sin_addr, address.address.data(), 4);
        out.len = sizeof(sockaddr_in);
    }
    return out;
}

// Whatever is not IPv6 is read as IPv4, so the caller must pass one of these two families.
IpSocketAddress fromSockAddr(const sockaddr *sa)
{
    IpSocketAddress out;
    if (sa->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        out.v6 = true;
        std::memcpy(out.address.data(), &in6->sin6_addr, 16);
        out.port = ntohs(in6->sin6_port);
    } else {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(sa);
        std::memcpy(out.address.data(), &in4->sin_addr, 4);
        out.port = ntohs(in4->sin_port);
    }
    return out;
}

bool isUnspecified(const IpSocketAddress &address)
{
    // An IPv4 address uses only the first four bytes of the array.
    const std::size_t n = address.v6 ? 16 : 4;
    return std::all_of(address.address.begin(), address.address.begin() + long(n), [](std::uint8_t b) { return b == 0; });
}

QString ipText(const IpSocketAddress &address)
{
    // The socket form without its port: "1.2.3.4" or "::1".
    IpSocketAddress copy = address;
    copy.port = 0;
    QString text = copy.toString();
    text.chop(2); // ":0"
    // For IPv6 the brackets go as well: "[::1]:0" becomes "[::1]" by the chop and "::1" here.
    if (address.v6)
        text = text.mid(1, text.size() - 2);
    return text;
}

// Names a transport error code by its place in the table. Codes 0x100 to 0x1ff carry a TLS alert
// in the low byte, shown as two hex digits: 0x128 gives "crypto(28)", 0x0a gives
// "PROTOCOL_VIOLATION", and 0x11, the first past the table, gives "unknown(11)".
QString transportErrorName(std::uint64_t code)
{
    if (code >= 0x100 && code <= 0x1ff)
        return QStringLiteral("crypto(%1)").arg(code - 0x100, 2, 16, QLatin1Char('0'));
    static const char *const names[] = {"NO_ERROR",
                                        "INTERNAL_ERROR",
                                        "CONNECTION_REFUSED",
                                        "FLOW_CONTROL_ERROR",
                                        "STREAM_LIMIT_ERROR",
                                        "STREAM_STATE_ERROR",
                                        "FINAL_SIZE_ERROR",
                                        "FRAME_ENCODING_ERROR",
                                        "TRANSPORT_PARAMETER_ERROR",
                                        "CONNECTION_ID_LIMIT_ERROR",
                                        "PROTOCOL_VIOLATION",
                                        "INVALID_TOKEN",
                                        "APPLICATION_ERROR",
                                        "CRYPTO_BUFFER_EXCEEDED",
                                        "KEY_UPDATE_ERROR",
                                        "AEAD_LIMIT_REACHED",
                                        "NO_VIABLE_PATH"};
    if (code < std::size(names))
        return QString::fromLatin1(names[code]);
    return QStringLiteral("unknown(%1)").arg(code, 0, 16);
}

// The readable form used by displayText(). Alerts are in decimal here, unlike in
// transportErrorName(): 0x128 reads "error 40". Codes without a sentence of their own fall back to
// the name.
QString transportErrorText(std::uint64_t code)
{
    if (code >= 0x100 && code <= 0x1ff)
        return QStringLiteral("the cryptographic handshake failed: error %1").arg(code - 0x100);
    switch (code) {
    case 0x0:
        return QStringLiteral("the connection is being closed abruptly in the absence of any error");
    case 0x2:
        return QStringLiteral("the server refused to accept a new connection");
    case 0xb:
        return QStringLiteral("received an invalid Retry Token in a client Initial");
    default:
        return QStringLiteral("the transport failed: %1").arg(transportErrorName(code));
    }
}

// Renders bytes as a quoted literal that stays on one line whatever the peer sent. Quotes and
// backslashes are escaped and bytes outside printable ASCII become hex: the bytes 61 22 0a give
// b"a\"\x0a".
QString bytesDebug(const QByteArray &bytes)
{
    QString out = QStringLiteral("b\"");
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(c);
        } else if (u >= 0x20 && u < 0x7f)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

// The rendering of a connection failure inside a stream or datagram failure.
QString connectionLost(const CloseCause &cause)
{
    return QStringLiteral("ConnectionLost(%1)").arg(cause.debugText());
}

} // namespace

// The structured form that ends up in StackError texts, alone or inside connectionLost(). The
// switch has no default, so a compiler can warn when a new kind is not handled.
QString CloseCause::debugText() const
{
    switch (kind) {
    case Kind::LocallyClosed:
        return QStringLiteral("LocallyClosed");
    case Kind::TimedOut:
        return QStringLiteral("TimedOut");
    case Kind::Reset:
        return QStringLiteral("Reset");
    case Kind::VersionMismatch:
        return QStringLiteral("VersionMismatch");
    case Kind::CidsExhausted:
        return QStringLiteral("CidsExhausted");
    case Kind::ApplicationClosed:
        return QStringLiteral("ApplicationClosed(ApplicationClose { error_code: %1, reason: %2 })")
            .arg(code)
            .arg(bytesDebug(reason));
    case Kind::ConnectionClosed:
        // A frame type of 0 stands for "no frame is to blame" and is printed as None.
        return QStringLiteral("ConnectionClosed(ConnectionClose { error_code: %1, frame_type: %2, reason: %3 })")
            .arg(transportErrorName(code),
                 frameType == 0 ? QStringLiteral("None") : QStringLiteral("Some(%1)").arg(frameType),
                 bytesDebug(reason));
    case Kind::TransportError:
        return QStringLiteral("TransportError(Error { code: %1, frame: None, reason: \"%2\" })")
            .arg(transportErrorName(code), QString::fromUtf8(reason));
    }
    return {};
}

// The sentence for people, where debugText() gives the structure.
QString CloseCause::displayText() const
{
    switch (kind) {
    case Kind::LocallyClosed:
        return QStringLiteral("closed");
    case Kind::TimedOut:
        return QStringLiteral("timed out");
    case Kind::Reset:
        return QStringLiteral("reset by peer");
    case Kind::VersionMismatch:
        return QStringLiteral("peer doesn't implement any supported version");
    case Kind::CidsExhausted:
        return QStringLiteral("CIDs exhausted");
    case Kind::ApplicationClosed:
        // Without a reason the code takes its place: code 7 alone gives "closed by peer: 7", with
        // the reason "bye" it gives "closed by peer: bye (code 7)".
        if (reason.isEmpty())
            return QStringLiteral("closed by peer: %1").arg(code);
        return QStringLiteral("closed by peer: %1 (code %2)").arg(QString::fromUtf8(reason)).arg(code);
    case Kind::ConnectionClosed: {
        QString text = transportErrorText(code);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + QString::fromUtf8(reason);
        return QStringLiteral("aborted by peer: ") + text;
    }
    case Kind::TransportError: {
        QString text = transportErrorText(code);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + QString::fromUtf8(reason);
        return text;
    }
    }
    return {};
}

namespace {

class QuicEndpoint;
class QuicConnection;
class QuicDial;

// Connections refer to a socket by its index in the endpoint's list, not by descriptor. Closing
// sets fd to -1 and keeps the entry, so the indexes stay valid and later sends are turned away.
struct UdpSocket
{
    int fd = -1;
    IpSocketAddress bound;
};

// One stream as the connection tracks it; both halves when bidirectional.
struct Stream
{
    std::int64_t id = 0;

    bool hasRecv = false;
    // Received data in stream order that no read has taken yet.
    std::deque<QByteArray> chunks;
    // Bytes of the front chunk that reads have already taken; it returns to 0 whenever the front
    // chunk is removed.
    qsizetype frontOffset = 0;
    // The peer's last byte has arrived, though chunks may still be waiting. endRead follows only
    // when a read gets past them.
    bool finReceived = false;
    bool endRead = false; // a read found the end of the stream
    bool readAll = false; // no more data for the reader: end, reset reported or stopped
    bool stopSent = false;
    // The code of the peer's reset. Data that arrived before it is still delivered; read() reports
    // the reset once the chunks are used up.
    std::optional<std::uint64_t> peerReset;
    bool resetReported = false;
    std::uint64_t bytesRead = 0;

    bool hasSend = false;
    std::deque<QByteArray> sendChunks; // from sendBase: sent but unacknowledged, then unsent
    // Stream offset of the first byte in sendChunks. On a live stream the chunks cover sendBase up
    // to written, and sent lies between the two. With chunks of 100 and 50 bytes, sendBase 100,
    // written 250 and sent 120, the next byte to send is number 20 of the first chunk.
    std::uint64_t sendBase = 0;
    std::uint64_t written = 0; // end of the data accepted from the writer
    std::uint64_t sent = 0; // end of the data handed to ngtcp2
    // The writer is done; finSent follows when a write that carries the end has been accepted by
    // ngtcp2.
    bool finRequested = false;
    bool finSent = false;
    bool resetSent = false;
    std::optional<std::uint64_t> stopCode;
    bool stopCodeKnown = false; // false while only the stop itself is known
    // Out of stream credit. flush() sets it and skips the stream until onExtendMaxStreamData()
    // clears it.
    bool blocked = false;
    std::int32_t priority = 0;

    // ngtcp2 has forgotten the stream. The record stays, so that data already received can be read
    // and the outcome of the send side be asked for.
    bool closedByStack = false;
    int releasedHalves = 0;

    // The end was handed over and no chunk is left unacknowledged. sendBase moves by whole chunks,
    // so a partly acknowledged last chunk still counts as open.
    [[nodiscard]] bool allAcknowledged() const { return finSent && sendBase >= written; }
    // The peer's stop is known, its code comes with the stream's release,
    // which is near once nothing more is read on this stream. A stream still
    // read in the other direction reports the stop with code 0.
    [[nodiscard]] bool stopCodePending() const
    {
        return stopCode && !stopCodeKnown && !closedByStack && (!hasRecv || readAll);
    }
    // The send side still has an outcome to come, so a reset can change something. reset() answers
    // false otherwise.
    [[nodiscard]] bool sendTracked() const { return hasSend && !resetSent && !allAcknowledged() && !closedByStack; }
    // Whether flush() should offer the stream to ngtcp2. The second half of the last condition
    // lets a stream without unsent data send its bare end.
    [[nodiscard]] bool wantsToSend() const
    {
        return hasSend && !resetSent && !stopCode && !blocked && (sent < written || (finRequested && !finSent));
    }
};

// A datagram queued for sending. While it has a waiter it holds a place in the order but is not
// counted in m_datagramBytes, and flush() does not send it.
struct PendingDatagram
{
    QByteArray data;
    std::optional<AsyncResult<>> waiter; // a send that waits for room
};

// One QUIC connection, client or server. Public methods either read state under m_mutex or post to
// the I/O thread; ngtcp2, TLS and the stream table are touched there alone. It has to be owned by
// a shared_ptr, because posted work and kept calls hold it through shared_from_this().
class QuicConnection final : public ConnectionCore, public std::enable_shared_from_this<QuicConnection>
{
public:
    QuicConnection(std::shared_ptr<QuicEndpoint> endpoint, bool server, std::size_t socket, SockAddr local,
                   SockAddr remote);
    ~QuicConnection() override;

    // I/O thread: set up as a client dialling `remote` or as a server for an
    // incoming attempt; false (with the connection closed) on failure.
    bool startClient(const EndpointId &expected, const QByteArray &alpn);
    bool startServer(const ngtcp2_pkt_hd &hd, const std::optional<ngtcp2_cid> &originalDcid);
    void receive(const std::uint8_t *data, std::size_t len, const SockAddr &from);
    void afterIo();
    void retire(CloseCause cause, bool sendClose, std::optional<ngtcp2_connection_close_error> ccerr = {});
    void closeNow(std::uint64_t code, const QByteArray &reason);
    // True once any packet has come in for this connection, whether or not it was usable. The dial
    // takes it as a sign that the address is alive.
    [[nodiscard]] bool answered() const { return m_answered; }
    [[nodiscard]] bool isRetired() const { return m_retired; }
    [[nodiscard]] bool isServerHandshake() const { return m_server && !m_established && !m_retired; }
    // Ends a handshake the endpoint has no room for, telling the peer so.
    void refuseHandshake();
    [[nodiscard]] const std::vector<std::string> &cids() const { return m_cids; }

    std::function<void()> onStateChange; // the dial, told of ALPN, establishment and close

    // ConnectionCore
    AsyncResult<QByteArray> alpnKnown() override { return m_alpnResult; }
    AsyncResult<> established() override { return m_establishedResult; }
    QByteArray alpn() const override;
    std::optional<EndpointId> remoteId() const override;
    bool isClient() const override { return !m_server; }
    ConnectionStats stats() const override;
    QList<PathSnapshot> paths() const override;
    std::optional<std::uint64_t> rttMs() const override;
    std::optional<std::uint64_t> maxDatagramSize() const override;
    std::uint64_t datagramSendBufferSpace() const override;
    std::optional<CloseCause> closeCause() const override;
    void close(std::uint64_t code, QByteArray reason) override;
    AsyncResult<CloseCause> closed() override { return m_closedResult; }
    AsyncResult<std::int64_t> openStream(bool bidi) override;
    AsyncResult<std::int64_t> acceptStream(bool bidi) override;
    void sendDatagram(QByteArray data) override;
    AsyncResult<> sendDatagramWait(QByteArray data) override;
    AsyncResult<QByteArray> readDatagram() override;
    void setMaxConcurrentStreams(bool bidi, std::uint64_t count) override;
    void setReceiveWindow(std::uint64_t bytes) override;
    AsyncResult<ReadChunk> read(std::int64_t id, std::uint64_t limit) override;
    AsyncResult<std::optional<std::uint64_t>> bytesRead(std::int64_t id) override;
    AsyncResult<bool> stop(std::int64_t id, std::uint64_t code) override;
    AsyncResult<std::optional<std::uint64_t>> receivedReset(std::int64_t id) override;
    AsyncResult<std::uint64_t> write(std::int64_t id, QByteArray data) override;
    AsyncResult<bool> finish(std::int64_t id) override;
    AsyncResult<bool> reset(std::int64_t id, std::uint64_t code) override;
    AsyncResult<std::optional<std::int32_t>> priority(std::int64_t id) override;
    AsyncResult<bool> setPriority(std::int64_t id, std::int32_t priority) override;
    AsyncResult<std::optional<std::uint64_t>> stopped(std::int64_t id) override;
    void releaseSend(std::int64_t id) override;
    void releaseRecv(std::int64_t id) override;
    void setPathEventSink(std::function<void(const PathEvent &)> sink) override;

    // ngtcp2 callbacks
    static ngtcp2_conn *connOf(ngtcp2_crypto_conn_ref *ref);
    static int verifyPeer(gnutls_session_t session);
    static int onHandshakeCompleted(ngtcp2_conn *, void *user);
    static int onHandshakeConfirmed(ngtcp2_conn *, void *user);
    static int onRecvStreamData(ngtcp2_conn *, std::uint32_t flags, std::int64_t id, std::uint64_t offset,
                                const std::uint8_t *data, std::size_t len, void *user, void *);
    static int onAckedStreamData(ngtcp2_conn *, std::int64_t id, std::uint64_t offset, std::uint64_t len, void *user,
                                 void *);
    static int onStreamOpen(ngtcp2_conn *, std::int64_t id, void *user);
    static int onStreamClose(ngtcp2_conn *, std::uint32_t flags, std::int64_t id, std::uint64_t code, void *user,
                             void *);
    static int onStreamReset(ngtcp2_conn *, std::int64_t id, std::uint64_t finalSize, std::uint64_t code, void *user,
                             void *);
    static int onExtendMaxStreams(ngtcp2_conn *, std::uint64_t, void *user);
    static int onExtendMaxStreamData(ngtcp2_conn *, std::int64_t id, std::uint64_t, void *user, void *);
    static int onRecvDatagram(ngtcp2_conn *, std::uint32_t, const std::uint8_t *data, std::size_t len, void *user);
    static int onNewConnectionId(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t len, void *user);
    static int onRemoveConnectionId(ngtcp2_conn *, const ngtcp2_cid *cid, void *user);
    static int onStatelessReset(ngtcp2_conn *, const ngtcp2_pkt_stateless_reset *, void *user);
    static int onPathValidation(ngtcp2_conn *, std::uint32_t flags, const ngtcp2_path *path,
                                ngtcp2_path_validation_result result, void *user);
    static void onRand(std::uint8_t *dest, std::size_t len, const ngtcp2_rand_ctx *);

private:
    // Runs `attempt` on the I/O thread until it returns true or throws.
    template<typename T, typename Attempt>
    AsyncResult<T> pending(Attempt attempt);
    void schedule();
    void flush();
    bool sendPacket(const std::uint8_t *data, std::size_t len, const ngtcp2_path &path);
    void handleError(int rv);
    void armTimer();
    void onTimer();
    void updateSnapshot();
    void wakeWaiters();
    void learnAlpn();
    void markEstablished();
    void registerCid(const ngtcp2_cid &cid);
    void consumed(Stream &stream, std::uint64_t bytes);
    void dropUnread(Stream &stream);
    void onRemoteStreamClosed(std::int64_t id);
    void returnStreamCredits();
    void forgetReleasedStreams();
    void halfReleased(Stream &s);
    void pumpDatagramWaiters();
    void updateDatagramLimit(std::size_t payload, const ngtcp2_transport_params *remote);
    void markStopped(Stream &s);
    void probeStops();
    [[nodiscard]] Stream *stream(std::int64_t id);
    [[nodiscard]] std::optional<CloseCause> cause() const;
    [[nodiscard]] ngtcp2_settings settings() const;
    [[nodiscard]] ngtcp2_transport_params params() const;
    [[nodiscard]] static ngtcp2_callbacks callbacks(bool server);

    // The endpoint's tables hold the connection in turn. That circle is opened in retire(), which
    // takes the connection out of them.
    std::shared_ptr<QuicEndpoint> m_endpoint;
    const bool m_server;
    const std::size_t m_socket;
    SockAddr m_local;
    SockAddr m_remote;
    // Its pointers lead into m_local and m_remote, so the object cannot be copied or moved once
    // constructed.
    ngtcp2_path m_path{};

    // I/O thread
    ngtcp2_conn *m_conn = nullptr;
    gnutls_session_t m_tls = nullptr;
    // What the TLS session's user pointer refers to; connOf() and verifyPeer() get from it back to
    // this object.
    ngtcp2_crypto_conn_ref m_connRef{};
    IoLoop::TimerId m_timer = 0;
    // The keys under which the endpoint's table knows this connection. The two are changed
    // together, so that retire() can take every entry out.
    std::vector<std::string> m_cids;
    // A map, because flush() and others keep pointers to its elements and inserting another stream
    // must not move them.
    std::map<std::int64_t, Stream> m_streams;
    std::deque<std::int64_t> m_incomingBidi;
    std::deque<std::int64_t> m_incomingUni;
    std::set<std::int64_t> m_creditPending; // the peer's streams we are not done with
    std::set<std::int64_t> m_released; // streams whose objects are all gone
    std::deque<QByteArray> m_receivedDatagrams;
    // Calls waiting for a condition. Each entry returns true once it has settled its result, and
    // is kept otherwise.
    std::vector<std::function<bool()>> m_waiters;
    std::optional<EndpointId> m_expectedPeer;
    bool m_answered = false;
    bool m_established = false;
    bool m_retired = false;
    // Set by a callback while ngtcp2 reads a packet, and looked at by handleError() when that read
    // returns.
    bool m_gotReset = false;
    bool m_scheduled = false;
    std::uint64_t m_datagramId = 0;
    std::uint64_t m_maxBidi = concurrentStreams;
    std::uint64_t m_maxUni = concurrentStreams;
    std::uint64_t m_bidiOwed = 0; // credits held back after a lowered limit
    std::uint64_t m_uniOwed = 0;
    std::uint64_t m_window = connectionWindow;
    // Connection credit still to be held back after the window was lowered. Credit already
    // announced cannot be taken back, so consumed() and dropUnread() pay this off first.
    std::uint64_t m_windowOwed = 0;

    AsyncResult<QByteArray> m_alpnResult;
    AsyncResult<> m_establishedResult;
    AsyncResult<CloseCause> m_closedResult;

    // Shared with callers' threads.
    mutable std::mutex m_mutex;
    // The first cause wins. close() sets it on the caller's thread, ahead of the actual
    // retirement, so calls fail from that moment.
    std::optional<CloseCause> m_cause;
    QByteArray m_alpn;
    std::optional<EndpointId> m_remoteId;
    ConnectionStats m_stats;
    PathSnapshot m_pathSnapshot;
    bool m_pathSelected = false;
    std::uint64_t m_lastPathId = 0;
    std::function<void(const PathEvent &)> m_pathSink;
    std::optional<std::uint64_t> m_maxDatagram;
    bool m_peerParamsKnown = false;
    std::deque<PendingDatagram> m_datagrams;
    // Bytes of the queued datagrams that have no waiter. It can exceed the capacity, since
    // sendDatagram() puts its datagram in even when nothing more can be dropped.
    std::uint64_t m_datagramBytes = 0;
    std::uint64_t m_datagramCapacity = defaultDatagramBuffer;
    bool m_datagramsDisabled = false;
};

// A connection attempt that the application has yet to decide on. It keeps the first packets, and
// no TLS session or ngtcp2 connection exists before accept(). The decisions are posted to the I/O
// thread, where the first one takes effect.
class QuicIncoming final : public IncomingCore, public std::enable_shared_from_this<QuicIncoming>
{
public:
    QuicIncoming(std::shared_ptr<QuicEndpoint> endpoint, std::size_t socket, SockAddr local, SockAddr remote,
                 const ngtcp2_pkt_hd &hd, QByteArray firstPacket);

    IncomingInfo info() const override { return m_info; }
    AsyncResult<std::shared_ptr<ConnectionCore>> accept() override;
    void refuse() override;
    void ignore() override;
    AsyncResult<> retry() override;

    void buffer(const std::uint8_t *data, std::size_t len);
    void sendRefusal();
    void forget();
    [[nodiscard]] const ngtcp2_pkt_hd &header() const { return m_hd; }

private:
    std::shared_ptr<QuicEndpoint> m_endpoint;
    std::size_t m_socket;
    SockAddr m_local;
    SockAddr m_remote;
    ngtcp2_pkt_hd m_hd{};
    // Set when the client came back with a valid retry token: the id it had chosen before the
    // retry.
    std::optional<ngtcp2_cid> m_originalDcid;
    std::vector<QByteArray> m_packets;
    IncomingInfo m_info;
    bool m_done = false;
};

// Tries the addresses of one peer, each next one after a delay without an answer or when all
// attempts so far have failed. The first connection established wins and the others are closed.
class QuicDial final : public DialCore, public std::enable_shared_from_this<QuicDial>
{
public:
    QuicDial(std::shared_ptr<QuicEndpoint> endpoint, std::vector<IpSocketAddress> addresses, EndpointId id,
             QByteArray alpn);
    ~QuicDial() override;

    void start();
    AsyncResult<QByteArray> alpnKnown() override { return m_alpn; }
    AsyncResult<std::shared_ptr<ConnectionCore>> established() override { return m_established; }
    void abandon() override;

private:
    void startNext();
    void onAttemptChanged();
    void onTimer();

    std::shared_ptr<QuicEndpoint> m_endpoint;
    std::vector<IpSocketAddress> m_addresses;
    std::size_t m_next = 0;
    EndpointId m_id;
    QByteArray m_wanted;
    // Failed attempts stay in the list, as their close cause becomes the dial's error.
    std::vector<std::shared_ptr<QuicConnection>> m_attempts;
    IoLoop::TimerId m_timer = 0;
    bool m_done = false;
    std::optional<CloseCause> m_lastFailure;
    QString m_lastError;
    AsyncResult<QByteArray> m_alpn;
    AsyncResult<std::shared_ptr<ConnectionCore>> m_established;
};

// The UDP sockets and everything that is reached through them: connections by id, undecided
// attempts, accept calls and dials. Its tables belong to the I/O thread; address lists, ALPNs and
// counters are shared under m_mutex.
class QuicEndpoint final : public EndpointCore, public std::enable_shared_from_this<QuicEndpoint>
{
public:
    explicit QuicEndpoint(EndpointConfig config);
    ~QuicEndpoint() override;
    void open(); // binds; StackError on failure

    EndpointId id() const override { return m_config.id; }
    QByteArray secretSeed() const override { return m_config.secretSeed; }
    AsyncResult<std::shared_ptr<IncomingCore>> acceptNext() override;
    std::shared_ptr<DialCore> dial(std::vector<IpSocketAddress> addresses, EndpointId id, QByteArray alpn) override;
    AsyncResult<> close() override;
    bool isClosed() const override { return m_closed.load(); }
    void setAlpns(QList<QByteArray> alpns) override;
    QList<QByteArray> acceptedAlpns() const override { return alpns(); }
    std::vector<IpSocketAddress> directAddresses() const override;
    QStringList boundSockets() const override;
    bool addExternalAddr(const IpSocketAddress &addr) override;
    bool removeExternalAddr(const IpSocketAddress &addr) override;
    std::optional<std::vector<IpSocketAddress>> knownAddresses(const EndpointId &id) const override;
    QList<std::pair<QString, std::pair<std::int64_t, QString>>> metrics() const override;
    void holdTransmit(bool hold) override;
    void blackHole(bool on) override;

    // I/O thread
    [[nodiscard]] const EndpointConfig &config() const { return m_config; }
    [[nodiscard]] const TlsIdentity &tls() const { return *m_tls; }
    [[nodiscard]] const QByteArray &staticSecret() const { return m_staticSecret; }
    [[nodiscard]] QList<QByteArray> alpns() const;
    // While true, connections write no packets, whether the endpoint is held or cut off.
    [[nodiscard]] bool holding() const { return m_holding || m_blackHoled; }
    [[nodiscard]] bool closing() const { return m_closing; }
    std::optional<std::size_t> socketFor(bool v6) const;
    bool sendTo(std::size_t socket, const std::uint8_t *data, std::size_t len, const SockAddr &to,
                const SockAddr *from);
    void registerCid(const std::string &cid, const std::shared_ptr<QuicConnection> &conn);
    void unregisterCid(const std::string &cid);
    void adopt(const std::shared_ptr<QuicConnection> &conn);
    void forget(const QuicConnection *conn);
    void forgetIncoming(const QuicIncoming *incoming);
    // Before a server handshake starts: at the bound, the oldest one under way ends.
    void makeRoomForHandshake();
    void learnPeer(const EndpointId &id, const IpSocketAddress &address);
    void count(const char *metric, std::uint64_t by = 1);

private:
    void onReadable(std::size_t socket);
    void dispatch(std::size_t socket, const std::uint8_t *data, std::size_t len, const SockAddr &from,
                  const SockAddr &local);
    void closeOnIoThread();

    EndpointConfig m_config;
    std::shared_ptr<TlsIdentity> m_tls;
    QByteArray m_staticSecret;
    std::vector<UdpSocket> m_sockets;
    // Turns true only when the close has finished. m_closing, on the I/O thread, is set when it
    // begins.
    std::atomic<bool> m_closed = false;

    // I/O thread
    bool m_closing = false;
    bool m_holding = false;
    bool m_blackHoled = false;
    // One connection has several entries: one for each id we issued and, on a server, the id the
    // client first used.
    std::unordered_map<std::string, std::shared_ptr<QuicConnection>> m_byCid;
    // Undecided attempts by the id the client chose, so that its further packets are kept with the
    // first one instead of starting another attempt.
    std::unordered_map<std::string, std::shared_ptr<QuicIncoming>> m_pending;
    std::vector<std::shared_ptr<QuicConnection>> m_connections;
    std::deque<std::shared_ptr<QuicIncoming>> m_queue;
    std::deque<AsyncResult<std::shared_ptr<IncomingCore>>> m_acceptWaiters;
    std::vector<std::weak_ptr<QuicDial>> m_dials;
    AsyncResult<> m_closeResult;

    // Shared with callers' threads.
    mutable std::mutex m_mutex;
    QList<QByteArray> m_alpns;
    std::set<IpSocketAddress> m_external;
    std::map<QByteArray, std::set<IpSocketAddress>> m_known;
    std::map<QString, std::uint64_t> m_counters;

    friend class QuicDial;
};

// --- QuicConnection ---------------------------------------------------------

QuicConnection::QuicConnection(std::shared_ptr<QuicEndpoint> endpoint, bool server, std::size_t socket, SockAddr local,
                               SockAddr remote)
    : m_endpoint(std::move(endpoint))
    , m_server(server)
    , m_socket(socket)
    , m_local(local)
    , m_remote(remote)
{
    // The paths point at the copies held by this object, not at the constructor's arguments, which
    // end with the call.
    m_path.local.addr = m_local.sa();
    m_path.local.addrlen = m_local.len;
    m_path.remote.addr = m_remote.sa();
    m_path.remote.addrlen = m_remote.len;
    const TestSettings &test = m_endpoint->config().test;
    m_datagramsDisabled = test.datagramsDisabled;
    if (test.datagramSendBuffer)
        m_datagramCapacity = *test.datagramSendBuffer;
    m_pathSnapshot.id = QStringLiteral("0");
    m_pathSnapshot.remote_addr = fromSockAddr(m_remote.sa()).toString();
    m_pathSnapshot.is_ip = true;
}

QuicConnection::~QuicConnection()
{
    // The connection refers to the TLS session as its native handle, so it is deleted before the
    // session.
    if (m_conn)
        ngtcp2_conn_del(m_conn);
    freeSession(m_tls);
}

ngtcp2_conn *QuicConnection::connOf(ngtcp2_crypto_conn_ref *ref)
{
    return static_cast<QuicConnection *>(ref->user_data)->m_conn;
}

ngtcp2_settings QuicConnection::settings() const
{
    ngtcp2_settings s;
    ngtcp2_settings_default(&s);
    // ngtcp2 measures its time-outs from this value, so it must come from the same clock as the
    // time stamps passed to it later.
    s.initial_ts = nowNs();
    s.max_window = maxConnectionWindow;
    s.max_stream_window = maxStreamWindow;
    if (const auto &handshake = m_endpoint->config().test.handshakeTimeoutMs)
        s.handshake_timeout = *handshake * msNs;
    s.rand_ctx.native_handle = nullptr;
    return s;
}

ngtcp2_transport_params QuicConnection::params() const
{
    ngtcp2_transport_params p;
    ngtcp2_transport_params_default(&p);
    p.initial_max_stream_data_bidi_local = streamWindow;
    p.initial_max_stream_data_bidi_remote = streamWindow;
    p.initial_max_stream_data_uni = streamWindow;
    p.initial_max_data = connectionWindow;
    p.initial_max_streams_bidi = concurrentStreams;
    p.initial_max_streams_uni = concurrentStreams;
    const auto &test = m_endpoint->config().test;
    p.max_idle_timeout = (test.idleTimeoutMs ? *test.idleTimeoutMs : m_endpoint->config().liveness.idleTimeoutMs) * msNs;
    // A value of 0 tells the peer that datagrams are not accepted here.
    p.max_datagram_frame_size = test.datagramsDisabled ? 0 : maxDatagramFrame;
    return p;
}

// The table ngtcp2 calls into. Cryptography goes to the library's ready-made helpers, with only
// the handling of the first packets differing by role. The other entries get the connection as
// `user`, the last argument of the call that created the ngtcp2 object.
ngtcp2_callbacks QuicConnection::callbacks(bool server)
{
    ngtcp2_callbacks cb{};
    if (server) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.handshake_completed = onHandshakeCompleted;
    cb.handshake_confirmed = onHandshakeConfirmed;
    cb.recv_stream_data = onRecvStreamData;
    cb.acked_stream_data_offset = onAckedStreamData;
    cb.stream_open = onStreamOpen;
    cb.stream_close = onStreamClose;
    cb.stream_reset = onStreamReset;
    cb.extend_max_local_streams_bidi = onExtendMaxStreams;
    cb.extend_max_local_streams_uni = onExtendMaxStreams;
    cb.extend_max_stream_data = onExtendMaxStreamData;
    cb.recv_datagram = onRecvDatagram;
    cb.get_new_connection_id = onNewConnectionId;
    cb.remove_connection_id = onRemoveConnectionId;
    cb.recv_stateless_reset = onStatelessReset;
    cb.path_validation = onPathValidation;
    cb.rand = onRand;
    return cb;
}

bool QuicConnection::startClient(const EndpointId &expected, const QByteArray &alpn)
{
    // Set before the handshake starts, since verifyPeer() compares the server's key with it.
    m_expectedPeer = expected;
    // The loop keeps this callback until the timer is removed; a strong reference here would keep
    // the connection alive with it.
    m_timer = IoLoop::instance().addTimer([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->onTimer();
    });
    const ngtcp2_cid dcid = randomCid();
    const ngtcp2_cid scid = randomCid();
    const ngtcp2_callbacks cb = callbacks(false);
    const ngtcp2_settings s = settings();
    const ngtcp2_transport_params p = params();
    int rv = ngtcp2_conn_client_new(&m_conn, &dcid, &scid, &m_path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, this);
    if (rv != 0) {
        m_conn = nullptr;
        retire({CloseCause::Kind::TransportError, 1, 0, QByteArray(ngtcp2_strerror(rv))}, false);
        return false;
    }
    m_tls = m_endpoint->tls().newSession(false, {alpn});
    if (!m_tls || ngtcp2_crypto_gnutls_configure_client_session(m_tls) != 0) {
        retire({CloseCause::Kind::TransportError, 1, 0, QByteArrayLiteral("TLS session setup failed")}, false);
        return false;
    }
    // GnuTLS hands back only the session pointer, so the way from it to the connection has to be
    // set before any handshake data is processed.
    m_connRef.get_conn = connOf;
    m_connRef.user_data = this;
    gnutls_session_set_ptr(m_tls, &m_connRef);
    gnutls_session_set_verify_function(m_tls, verifyPeer);
    ngtcp2_conn_set_tls_native_handle(m_conn, m_tls);
    // Keep-alives would prevent the idle time-out, so they are left out when a test sets one.
    if (!m_endpoint->config().test.idleTimeoutMs)
        ngtcp2_conn_set_keep_alive_timeout(m_conn, m_endpoint->config().liveness.keepAliveMs * msNs);
    // Known to the endpoint before the first packet leaves: the server addresses its answers to
    // this id.
    registerCid(scid);
    m_endpoint->adopt(shared_from_this());
    // The first flush writes the client's opening packet.
    schedule();
    return true;
}

// Sets up the server side for an accepted attempt. Nothing is sent from here: the caller feeds the
// stored packets in through receive(), and that schedules the answer.
bool QuicConnection::startServer(const ngtcp2_pkt_hd &hd, const std::optional<ngtcp2_cid> &originalDcid)
{
    m_timer = IoLoop::instance().addTimer([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->onTimer();
    });
    const ngtcp2_cid scid = randomCid();
    const ngtcp2_callbacks cb = callbacks(true);
    ngtcp2_settings s = settings();
    ngtcp2_transport_params p = params();
    p.initial_max_data = acceptedConnectionWindow;
    // m_window mirrors the announced limit. If the two differed, setReceiveWindow() would later
    // grow the window by the wrong amount.
    m_window = acceptedConnectionWindow;
    // The client checks these ids against those it has seen. After a retry, the original id comes
    // out of the token, and the id the client uses now is the one our retry packet gave it.
    if (originalDcid) {
        p.original_dcid = *originalDcid;
        p.retry_scid = hd.dcid;
        p.retry_scid_present = 1;
    } else {
        p.original_dcid = hd.dcid;
    }
    p.stateless_reset_token_present = 1;
    // The token is computed from the endpoint's secret and the id, so none has to be stored.
    ngtcp2_crypto_generate_stateless_reset_token(
        p.stateless_reset_token, reinterpret_cast<const std::uint8_t *>(m_endpoint->staticSecret().constData()),
        std::size_t(m_endpoint->staticSecret().size()), &scid);
    // The client's source id becomes our destination id; `scid` is the one it will use towards us.
    int rv = ngtcp2_conn_server_new(&m_conn, &hd.scid, &scid, &m_path, hd.version, &cb, &s, &p, nullptr, this);
    if (rv != 0) {
        m_conn = nullptr;
        retire({CloseCause::Kind::TransportError, 1, 0, QByteArray(ngtcp2_strerror(rv))}, false);
        return false;
    }
    m_tls = m_endpoint->tls().newSession(true, m_endpoint->alpns());
    if (!m_tls || ngtcp2_crypto_gnutls_configure_server_session(m_tls) != 0) {
        retire({CloseCause::Kind::TransportError, 1, 0, QByteArrayLiteral("TLS session setup failed")}, false);
        return false;
    }
    m_connRef.get_conn = connOf;
    m_connRef.user_data = this;
    gnutls_session_set_ptr(m_tls, &m_connRef);
    gnutls_session_set_verify_function(m_tls, verifyPeer);
    ngtcp2_conn_set_tls_native_handle(m_conn, m_tls);
    if (!m_endpoint->config().test.idleTimeoutMs)
        ngtcp2_conn_set_keep_alive_timeout(m_conn, m_endpoint->config().liveness.keepAliveMs * msNs);
    registerCid(scid);
    // Until the client has seen our id it goes on sending to the one it made up, so both must lead
    // here.
    registerCid(hd.dcid);
    m_endpoint->adopt(shared_from_this());
    return true;
}

// Called by GnuTLS during the handshake, for clients and servers alike. The peer is identified by
// its public key; a missing key, a key other than the dialled one or one that EndpointId rejects
// ends the handshake. On success the id is stored for remoteId().
int QuicConnection::verifyPeer(gnutls_session_t session)
{
    auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
    auto *self = static_cast<QuicConnection *>(ref->user_data);
    const QByteArray key = peerPublicKey(session);
    if (key.isEmpty())
        return GNUTLS_E_CERTIFICATE_ERROR;
    // A client talks only to the endpoint it dialled.
    if (self->m_expectedPeer && self->m_expectedPeer->to_bytes() != key)
        return GNUTLS_E_CERTIFICATE_ERROR;
    try {
        const EndpointId id = EndpointId::from_bytes(key);
        // remoteId() may read this from other threads.
        std::lock_guard lock(self->m_mutex);
        self->m_remoteId = id;
    } catch (...) {
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    return 0;
}

// Enters an id in both the connection's list and the endpoint's table; see m_cids.
void QuicConnection::registerCid(const ngtcp2_cid &cid)
{
    const std::string key = cidKey(cid);
    m_cids.push_back(key);
    m_endpoint->registerCid(key, shared_from_this());
}

// ngtcp2 asks for a further id to offer the peer. The id goes into the table before ngtcp2 can
// announce it, so a packet that uses it finds its connection.
int QuicConnection::onNewConnectionId(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t len, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    *cid = randomCid();
    // randomCid() sets its own length; the one ngtcp2 asked for has to stand.
    cid->datalen = len;
    const QByteArray &secret = self->m_endpoint->staticSecret();
    if (ngtcp2_crypto_generate_stateless_reset_token(
            token, reinterpret_cast<const std::uint8_t *>(secret.constData()), std::size_t(secret.size()), cid)
        != 0)
        return NGTCP2_ERR_CALLBACK_FAILURE;
    self->registerCid(*cid);
    return 0;
}

int QuicConnection::onRemoveConnectionId(ngtcp2_conn *, const ngtcp2_cid *cid, void *user)
{
    // The peer has given this id up; packets that still carry it no longer lead to this
    // connection.
    auto *self = static_cast<QuicConnection *>(user);
    const std::string key = cidKey(*cid);
    self->m_cids.erase(std::remove(self->m_cids.begin(), self->m_cids.end(), key), self->m_cids.end());
    self->m_endpoint->unregisterCid(key);
    return 0;
}

void QuicConnection::onRand(std::uint8_t *dest, std::size_t len, const ngtcp2_rand_ctx *)
{
    fillRandom(dest, len);
}

int QuicConnection::onStatelessReset(ngtcp2_conn *, const ngtcp2_pkt_stateless_reset *, void *user)
{
    // Only noted here. The read that led to this call returns an error, and handleError() then
    // reports a reset instead of an ordinary close.
    static_cast<QuicConnection *>(user)->m_gotReset = true;
    return 0;
}

// The IP of a path's local address, without port.
QString localIpText(const ngtcp2_path &path)
{
    // A path may come without a local address.
    if (!path.local.addr || path.local.addrlen == 0)
        return QStringLiteral("unknown");
    IpSocketAddress local = fromSockAddr(path.local.addr);
    const QString text = local.toString();
    const QString ip = text.left(text.lastIndexOf(QLatin1Char(':')));
    return local.v6 ? ip.mid(1, ip.size() - 2) : ip;
}

// Notes that the connection has moved to another remote address. Failed validations and the
// address already in use change nothing. Otherwise the snapshot takes the new address and the next
// id, "1" after the initial "0", and the sink hears of the change.
int QuicConnection::onPathValidation(ngtcp2_conn *, std::uint32_t, const ngtcp2_path *path,
                                     ngtcp2_path_validation_result result, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    if (result != NGTCP2_PATH_VALIDATION_RESULT_SUCCESS || !path || !path->remote.addr)
        return 0;
    const QString remote = fromSockAddr(path->remote.addr).toString();
    const QString local = localIpText(*path);
    PathSnapshot old;
    QString id;
    std::function<void(const PathEvent &)> sink;
    {
        std::lock_guard lock(self->m_mutex);
        if (self->m_pathSnapshot.remote_addr == remote)
            return 0; // the path the connection already uses
        // Copied before the overwrite, as the Closed event describes the old path.
        old = self->m_pathSnapshot;
        id = QString::number(++self->m_lastPathId);
        self->m_pathSnapshot.id = id;
        self->m_pathSnapshot.remote_addr = remote;
        sink = self->m_pathSink;
    }
    // Called outside the lock, so the sink may ask this connection for its paths. The new path is
    // opened and selected before the old one is closed, so a listener is not left without a path
    // in between.
    if (sink) {
        sink(PathEvent{PathEvent::Opened{id, remote, local}});
        sink(PathEvent{PathEvent::Selected{id, remote, local}});
        sink(PathEvent{PathEvent::Closed{old.id, old.remote_addr, local, old.stats}});
    }
    return 0;
}

void QuicConnection::setPathEventSink(std::function<void(const PathEvent &)> sink)
{
    std::lock_guard lock(m_mutex);
    m_pathSink = std::move(sink);
}

void QuicConnection::learnAlpn()
{
    // Called from several points of the handshake, as the choice can be known before completion.
    // It acts once, on the first call that finds a selected protocol.
    if (m_alpnResult.isSettled() || !m_tls)
        return;
    const QByteArray alpn = selectedAlpn(m_tls);
    if (alpn.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_alpn = alpn;
    }
    // m_alpn is stored before this, so whoever wakes up here can already call alpn().
    m_alpnResult.resolve(alpn);
    if (onStateChange)
        onStateChange();
}

// The one place where a connection becomes usable. Everything a new holder may ask for is filled
// in before the result resolves: the ALPN, the datagram limit and the selected path. The dial is
// told last.
void QuicConnection::markEstablished()
{
    if (m_established)
        return;
    m_established = true;
    learnAlpn();
    // Known before anyone holds the connection.
    updateDatagramLimit(ngtcp2_conn_get_path_max_tx_udp_payload_size(m_conn),
                        ngtcp2_conn_get_remote_transport_params(m_conn));
    {
        std::lock_guard lock(m_mutex);
        // From here paths() reports the path as selected and rttMs() has a value.
        m_pathSelected = true;
    }
    // Only addresses that led to an established connection are remembered for a peer.
    if (auto id = remoteId())
        m_endpoint->learnPeer(*id, fromSockAddr(m_remote.sa()));
    m_endpoint->count(m_server ? "endpoint:accepted" : "endpoint:connected");
    m_establishedResult.resolve();
    if (onStateChange)
        onStateChange();
}

int QuicConnection::onHandshakeCompleted(ngtcp2_conn *, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    self->learnAlpn();
    // A server's handshake is confirmed once it completes; a client waits for
    // HANDSHAKE_DONE, after the server has judged the client's key.
    if (self->m_server)
        self->markEstablished();
    return 0;
}

int QuicConnection::onHandshakeConfirmed(ngtcp2_conn *, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    if (!self->m_server)
        self->markEstablished();
    return 0;
}

// Returns null for an id that is unknown or already forgotten. Callers must expect that, as ngtcp2
// and the stream objects may still name such an id.
Stream *QuicConnection::stream(std::int64_t id)
{
    auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : &it->second;
}

// The peer has opened a stream. It is queued for acceptStream() by kind, and its credit stays out
// until returnStreamCredits() finds both directions done.
int QuicConnection::onStreamOpen(ngtcp2_conn *, std::int64_t id, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    Stream &s = self->m_streams[id];
    s.id = id;
    s.hasRecv = true;
    s.hasSend = ngtcp2_is_bidi_stream(id);
    (s.hasSend ? self->m_incomingBidi : self->m_incomingUni).push_back(id);
    self->m_creditPending.insert(id);
    return 0;
}

// Queues received data. ngtcp2 delivers a stream's bytes in order, so the offset is not needed.
// The credit for queued bytes goes back when they are read, which is what slows down a peer that
// sends faster than the application reads.
int QuicConnection::onRecvStreamData(ngtcp2_conn *conn, std::uint32_t flags, std::int64_t id, std::uint64_t,
                                     const std::uint8_t *data, std::size_t len, void *user, void *)
{
    auto *self = static_cast<QuicConnection *>(user);
    Stream *s = self->stream(id);
    if (!s || s->readAll) {
        // Nobody reads it any more: give the credit back at once.
        ngtcp2_conn_extend_max_stream_offset(conn, id, len);
        ngtcp2_conn_extend_max_offset(conn, len);
        return 0;
    }
    // The end of the stream can come without data; an empty chunk would only get in the way of
    // read().
    if (len > 0)
        s->chunks.emplace_back(reinterpret_cast<const char *>(data), qsizetype(len));
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
        s->finReceived = true;
    return 0;
}

// Frees what the peer has acknowledged, whole chunks only, because ngtcp2 may still read the rest
// of a partly acknowledged one. With chunks of 100 and 50 bytes, an acknowledgement up to 120
// frees the first and moves sendBase to 100.
int QuicConnection::onAckedStreamData(ngtcp2_conn *, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                                      void *user, void *)
{
    auto *self = static_cast<QuicConnection *>(user);
    Stream *s = self->stream(id);
    if (!s)
        return 0;
    const std::uint64_t ackedTo = offset + len;
    while (!s->sendChunks.empty() && s->sendBase + std::uint64_t(s->sendChunks.front().size()) <= ackedTo) {
        s->sendBase += std::uint64_t(s->sendChunks.front().size());
        s->sendChunks.pop_front();
    }
    return 0;
}

int QuicConnection::onStreamClose(ngtcp2_conn *, std::uint32_t flags, std::int64_t id, std::uint64_t code, void *user,
                                  void *)
{
    auto *self = static_cast<QuicConnection *>(user);
    if (Stream *s = self->stream(id)) {
        // ngtcp2 tells of a peer's STOP_SENDING only through the stream's
        // close code: a send side that ends neither reset by us nor fully
        // acknowledged was stopped.
        if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) && s->hasSend && !s->resetSent
            && !s->allAcknowledged() && !s->stopCodeKnown) {
            // Replaces the provisional 0 that markStopped() may have stored; calls held back by
            // stopCodePending() can now report the real code.
            s->stopCode = code;
            s->stopCodeKnown = true;
        }
        s->closedByStack = true;
        // ngtcp2 has no more use for the data. With sendBase moved up to written, the stream
        // counts nothing as buffered.
        s->sendChunks.clear();
        s->sendBase = s->written;
    }
    return 0;
}

void QuicConnection::returnStreamCredits()
{
    // Keep the peer's allowance at the concurrent limit: once we are done
    // with one of its streams in both directions, one more may open, unless
    // the limit was lowered meanwhile.
    for (auto it = m_creditPending.begin(); it != m_creditPending.end();) {
        Stream *s = stream(*it);
        // A stream already forgotten counts as done, so its credit is not lost.
        const bool recvDone = !s || !s->hasRecv || s->readAll || s->closedByStack;
        const bool sendDone = !s || !s->hasSend || s->resetSent || s->finSent || s->stopCode || s->closedByStack;
        if (recvDone && sendDone) {
            onRemoteStreamClosed(*it);
            // Removed together with the credit given, so each stream pays out once.
            it = m_creditPending.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts the released halves: a bidirectional stream needs two releases, one of a single direction
// needs one. Only then may forgetReleasedStreams() drop the record.
void QuicConnection::halfReleased(Stream &s)
{
    if (++s.releasedHalves == int(s.hasSend) + int(s.hasRecv))
        m_released.insert(s.id);
}

void QuicConnection::forgetReleasedStreams()
{
    // A stream nobody holds goes once ngtcp2 no longer needs its data: its
    // unacknowledged bytes are what ngtcp2 retransmits from.
    for (auto it = m_released.begin(); it != m_released.end();) {
        Stream *s = stream(*it);
        const bool sendDone = !s || !s->hasSend || s->resetSent || s->closedByStack
            || ((s->stopCode || s->allAcknowledged()) && s->sendChunks.empty());
        const bool recvDone = !s || !s->hasRecv || s->readAll || s->closedByStack;
        // A stream whose credit is still out stays until returnStreamCredits() has dealt with it.
        if (sendDone && recvDone && !m_creditPending.count(*it)) {
            m_streams.erase(*it);
            it = m_released.erase(it);
        } else {
            ++it;
        }
    }
}

// Gives the peer one more stream, unless a lowered limit is still to be worked off. After lowering
// from 100 to 98, the next two finished streams return nothing and the third returns a credit.
void QuicConnection::onRemoteStreamClosed(std::int64_t id)
{
    const bool bidi = ngtcp2_is_bidi_stream(id);
    std::uint64_t &owed = bidi ? m_bidiOwed : m_uniOwed;
    if (owed > 0) {
        --owed;
        return;
    }
    if (bidi)
        ngtcp2_conn_extend_max_streams_bidi(m_conn, 1);
    else
        ngtcp2_conn_extend_max_streams_uni(m_conn, 1);
}

// Records the peer's reset for read() and receivedReset(). It no longer matters once the reader
// has finished or stopped.
int QuicConnection::onStreamReset(ngtcp2_conn *, std::int64_t id, std::uint64_t, std::uint64_t code, void *user, void *)
{
    auto *self = static_cast<QuicConnection *>(user);
    if (Stream *s = self->stream(id)) {
        if (!s->readAll)
            s->peerReset = code;
    }
    return 0;
}


// Nothing to do here: an openStream() call that ran out of credit sits in m_waiters and is tried
// again in the pass that follows the packet.
int QuicConnection::onExtendMaxStreams(ngtcp2_conn *, std::uint64_t, void *)
{
    return 0;
}

// New stream credit makes the stream eligible for the next flush.
int QuicConnection::onExtendMaxStreamData(ngtcp2_conn *, std::int64_t id, std::uint64_t, void *user, void *)
{
    if (Stream *s = static_cast<QuicConnection *>(user)->stream(id))
        s->blocked = false;
    return 0;
}

// Queues a received datagram. Datagrams are unreliable by nature, so a slow reader loses the
// oldest ones rather than holding up the connection.
int QuicConnection::onRecvDatagram(ngtcp2_conn *, std::uint32_t, const std::uint8_t *data, std::size_t len, void *user)
{
    auto *self = static_cast<QuicConnection *>(user);
    if (self->m_receivedDatagrams.size() >= receivedDatagramLimit)
        self->m_receivedDatagrams.pop_front();
    self->m_receivedDatagrams.emplace_back(reinterpret_cast<const char *>(data), qsizetype(len));
    return 0;
}

// Feeds one UDP packet to ngtcp2, which calls back into the functions above while it reads.
// Waiting calls are not woken from inside that read; schedule() leaves them to the pass after it.
void QuicConnection::receive(const std::uint8_t *data, std::size_t len, const SockAddr &from)
{
    if (!m_conn || m_retired)
        return;
    m_answered = true;
    {
        std::lock_guard lock(m_mutex);
        ++m_stats.udp_rx_datagrams;
        m_stats.udp_rx_bytes += std::int64_t(len);
    }
    ngtcp2_path path = m_path;
    // The sender's address is taken from the packet, not from m_remote, so ngtcp2 can notice that
    // the peer has moved.
    path.remote.addr = const_cast<sockaddr *>(from.sa());
    path.remote.addrlen = from.len;
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(m_conn, &path, &pi, data, len, nowNs());
    if (rv != 0) {
        handleError(rv);
        return;
    }
    // The protocol can be settled before the handshake completes, which lets alpnKnown() resolve
    // early.
    if (!m_alpnResult.isSettled())
        learnAlpn();
    schedule();
}

// Turns an ngtcp2 error into a close cause and retires the connection. Where the peer has already
// closed, time has run out or the connection is simply dropped, no packet is sent; for other
// errors the peer is told why.
void QuicConnection::handleError(int rv)
{
    if (m_retired)
        return;
    if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
        CloseCause cause;
        // A stateless reset ends in the same error as an ordinary close and carries no code or
        // reason, hence the flag.
        if (m_gotReset) {
            cause.kind = CloseCause::Kind::Reset;
        } else {
            ngtcp2_connection_close_error ccerr{};
            ngtcp2_conn_get_connection_close_error(m_conn, &ccerr);
            const QByteArray reason(reinterpret_cast<const char *>(ccerr.reason), qsizetype(ccerr.reasonlen));
            switch (ccerr.type) {
            case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
                cause = {CloseCause::Kind::ApplicationClosed, ccerr.error_code, 0, reason};
                break;
            case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
                cause.kind = CloseCause::Kind::VersionMismatch;
                break;
            case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
                cause.kind = CloseCause::Kind::TimedOut;
                break;
            default:
                // An ordinary transport close by the peer, with the frame it blames.
                cause = {CloseCause::Kind::ConnectionClosed, ccerr.error_code, ccerr.frame_type, reason};
                break;
            }
        }
        retire(cause, false);
        return;
    }
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        retire({CloseCause::Kind::TimedOut, 0, 0, {}}, false);
        return;
    }
    if (rv == NGTCP2_ERR_DROP_CONN) {
        retire({CloseCause::Kind::TransportError, 1, 0, QByteArray(ngtcp2_strerror(rv))}, false);
        return;
    }
    if (rv == NGTCP2_ERR_RECV_VERSION_NEGOTIATION) {
        retire({CloseCause::Kind::VersionMismatch, 0, 0, {}}, false);
        return;
    }
    // Tell the peer why, the TLS alert included, so that it does not wait for
    // its time-out.
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    QByteArray text;
    if (rv == NGTCP2_ERR_CRYPTO) {
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(m_conn);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, alert, nullptr, 0);
        text = QByteArray(gnutls_alert_get_strname(gnutls_alert_description_t(alert)));
    } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
        text = QByteArray(ngtcp2_strerror(rv));
    }
    retire({CloseCause::Kind::TransportError, ccerr.error_code, 0, text}, true, ccerr);
}

// The one way out for a connection. It sends the close if asked, fixes the cause, fails datagrams
// and handshake results still waiting, leaves the endpoint's tables and tells the dial. Later
// calls return at the top, which matters because steps further down can lead back here.
void QuicConnection::retire(CloseCause cause, bool sendClose, std::optional<ngtcp2_connection_close_error> ccerr)
{
    if (m_retired)
        return;
    m_retired = true;
    // A held endpoint sends nothing, not even a close; the peer then has to time out.
    if (sendClose && m_conn && ccerr && !m_endpoint->holding()) {
        std::uint8_t buf[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(m_conn, &ps.path, &pi, buf, sizeof buf, &*ccerr, nowNs());
        if (n > 0)
            sendPacket(buf, std::size_t(n), ps.path);
    }
    CloseCause final;
    {
        std::lock_guard lock(m_mutex);
        // close() may have stored a cause already, and it keeps precedence over the one given
        // here.
        if (!m_cause)
            m_cause = cause;
        final = *m_cause;
        for (auto &d : m_datagrams) {
            if (d.waiter)
                d.waiter->fail(std::make_exception_ptr(StackError(connectionLost(final))));
        }
        m_datagrams.clear();
        m_datagramBytes = 0;
    }
    // A failure during setup can come before the timer exists, hence the check.
    if (m_timer)
        IoLoop::instance().removeTimer(m_timer);
    m_timer = 0;
    for (const std::string &cid : m_cids)
        m_endpoint->unregisterCid(cid);
    m_cids.clear();
    if (!m_alpnResult.isSettled())
        m_alpnResult.fail(std::make_exception_ptr(StackError(final.debugText())));
    if (!m_establishedResult.isSettled())
        m_establishedResult.fail(std::make_exception_ptr(StackError(final.debugText())));
    m_closedResult.resolve(final);
    if (m_established)
        m_endpoint->count("endpoint:closed");
    // With the cause set, each kept call either returns what it still has or fails, so none stays
    // in m_waiters. Such a call holds a reference to this connection, and a leftover would keep it
    // alive.
    wakeWaiters();
    // forget() may drop the endpoint's last reference, and onStateChange is still to be read.
    auto self = shared_from_this();
    m_endpoint->forget(this);
    if (onStateChange)
        onStateChange();
    // The ngtcp2 state goes with the last holder; nothing touches it again.
}

// The closing step on the I/O thread: the peer gets `code` and `reason`, while this side reports
// LocallyClosed.
void QuicConnection::closeNow(std::uint64_t code, const QByteArray &reason)
{
    if (m_retired || !m_conn)
        return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(
        &ccerr, code, reinterpret_cast<const std::uint8_t *>(reason.constData()), std::size_t(reason.size()));
    retire({CloseCause::Kind::LocallyClosed, 0, 0, {}}, true, ccerr);
}

// Closes with the transport's "connection refused" code instead of an application code, since the
// application has not yet been given an established connection.
void QuicConnection::refuseHandshake()
{
    if (m_retired || !m_conn)
        return;
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    retire({CloseCause::Kind::TransportError, NGTCP2_CONNECTION_REFUSED, 0, QByteArrayLiteral("too many handshakes")},
           true, ccerr);
}

// Callable from any thread. The cause is set at once, so the next call on this thread already
// fails; the packet and the clean-up follow on the I/O thread. A second close, or one after the
// peer's, does nothing.
void QuicConnection::close(std::uint64_t code, QByteArray reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cause)
            return;
        m_cause = CloseCause{CloseCause::Kind::LocallyClosed, 0, 0, {}};
    }
    IoLoop::instance().post([self = shared_from_this(), code, reason] {
        self->closeNow(code, reason);
    });
}

// Asks for one afterIo() pass at the end of the current batch, however many packets or calls have
// asked for it.
void QuicConnection::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    IoLoop::instance().deferOnce(this, [self = shared_from_this()] {
        // Cleared before the pass, so that work arising within it can ask for another.
        self->m_scheduled = false;
        self->afterIo();
    });
}

// One pass over the connection. Stops are probed first so that the calls woken next can report
// them. Credits are returned before the flush, which carries them to the peer. The snapshot and
// the timer come last, because sending changes both.
void QuicConnection::afterIo()
{
    if (m_established && !m_retired)
        probeStops();
    wakeWaiters();
    // The connection can end at several points of the pass, the flush included; nothing below may
    // run after that.
    if (m_retired)
        return;
    returnStreamCredits();
    flush();
    if (m_retired)
        return;
    forgetReleasedStreams();
    // Work the flush made possible (room in a buffer) runs in another pass.
    wakeWaiters();
    updateSnapshot();
    armTimer();
}

// Tries every waiting call once more and keeps, in order, those that still cannot finish. The list
// is moved out first, so an entry added during the round is not lost or iterated over.
void QuicConnection::wakeWaiters()
{
    if (m_waiters.empty())
        return;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &waiter : waiters) {
        if (!waiter())
            m_waiters.push_back(std::move(waiter));
    }
}

// Sends one finished packet to the address ngtcp2 chose, which during a migration need not be
// m_remote.
bool QuicConnection::sendPacket(const std::uint8_t *data, std::size_t len, const ngtcp2_path &path)
{
    SockAddr to;
    std::memcpy(&to.storage, path.remote.addr, path.remote.addrlen);
    to.len = path.remote.addrlen;
    {
        std::lock_guard lock(m_mutex);
        ++m_stats.udp_tx_datagrams;
        m_stats.udp_tx_bytes += std::int64_t(len);
    }
    // A failed send is not reported to ngtcp2; to it the packet is lost like any other.
    return m_endpoint->sendTo(m_socket, data, len, to, &m_local);
}

// Fills and sends packets until ngtcp2 has nothing more to say, may not send now, or the packet
// limit is reached. Datagrams go first, then streams by priority. With the MORE flags ngtcp2 keeps
// a packet open for further frames, and a packet is sent only when a call returns its length.
void QuicConnection::flush()
{
    if (!m_conn || m_retired || m_endpoint->holding())
        return;
    std::uint8_t buf[NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    // One time stamp serves the whole burst.
    const ngtcp2_tstamp ts = nowNs();
    std::size_t packets = 0;
    // Streams by priority, higher first; equal ones in id order.
    std::vector<Stream *> order;
    // The pointers stay valid throughout the flush: std::map does not move its elements, and
    // streams are erased only in forgetReleasedStreams().
    for (auto &[id, s] : m_streams) {
        if (s.wantsToSend())
            order.push_back(&s);
    }
    std::stable_sort(order.begin(), order.end(), [](Stream *a, Stream *b) { return a->priority > b->priority; });
    std::size_t next = 0;
    // Queued datagrams wait until the connection is established, although streams may be written
    // earlier.
    const bool datagramsOk = m_established;

    while (packets < packetsPerFlush) {
        ngtcp2_pkt_info pi{};
        ngtcp2_ssize nwrite = 0;

        // A queued datagram first.
        std::optional<PendingDatagram> datagram;
        if (datagramsOk) {
            std::lock_guard lock(m_mutex);
            // A waiting entry at the front holds back the ones behind it until
            // pumpDatagramWaiters() has found room for it; this keeps the order of the sends.
            if (!m_datagrams.empty() && !m_datagrams.front().waiter) {
                datagram = std::move(m_datagrams.front());
                m_datagrams.pop_front();
                // Its room is free from here and is taken again below if ngtcp2 does not accept
                // it.
                m_datagramBytes -= std::uint64_t(datagram->data.size());
            }
        }
        if (datagram) {
            int accepted = 0;
            ngtcp2_vec vec{const_cast<std::uint8_t *>(reinterpret_cast<const std::uint8_t *>(datagram->data.constData())),
                           std::size_t(datagram->data.size())};
            nwrite = ngtcp2_conn_writev_datagram(m_conn, &ps.path, &pi, buf, sizeof buf, &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_MORE, m_datagramId++, &vec, 1, ts);
            // The datagram is in the packet and there is room left, so the next round adds to the
            // same packet.
            if (nwrite == NGTCP2_ERR_WRITE_MORE)
                continue;
            if (nwrite < 0) {
                if (nwrite == NGTCP2_ERR_INVALID_ARGUMENT || nwrite == NGTCP2_ERR_INVALID_STATE)
                    continue; // does not fit any packet: dropped, as unreliable data may be
                handleError(int(nwrite));
                return;
            }
            // A packet may have been produced without the datagram, or none at all. It goes back
            // to the front, keeping its turn.
            if (!accepted) {
                std::lock_guard lock(m_mutex);
                m_datagramBytes += std::uint64_t(datagram->data.size());
                m_datagrams.push_front(std::move(*datagram));
            }
            // Zero means ngtcp2 may not send now, for example because the congestion window is
            // full.
            if (nwrite == 0)
                break;
            sendPacket(buf, std::size_t(nwrite), ps.path);
            ++packets;
            continue;
        }

        Stream *s = nullptr;
        // A stream stays at `next` for as long as it has something to send, so a higher priority
        // is served in full before a lower one.
        while (next < order.size() && !order[next]->wantsToSend())
            ++next;
        // Without a stream the call below still runs with id -1, so that acknowledgements, credits
        // and handshake data leave.
        if (next < order.size())
            s = order[next];

        ngtcp2_vec vecs[16];
        std::size_t vecCount = 0;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        std::int64_t streamId = -1;
        if (s) {
            streamId = s->id;
            std::uint64_t offset = s->sendBase;
            for (const auto &chunk : s->sendChunks) {
                const std::uint64_t end = offset + std::uint64_t(chunk.size());
                if (end > s->sent && vecCount < std::size(vecs)) {
                    // Leaves out what was handed over before. With sendBase 100, chunks of 100 and
                    // 50 bytes and sent 120, the first chunk gives 80 bytes after a skip of 20,
                    // and the second gives all 50.
                    const std::uint64_t skip = s->sent > offset ? s->sent - offset : 0;
                    // constData: ngtcp2 keeps these pointers until the bytes are
                    // acknowledged, and data() could move a shared buffer.
                    vecs[vecCount++] = {const_cast<std::uint8_t *>(
                                            reinterpret_cast<const std::uint8_t *>(chunk.constData()))
                                            + skip,
                                        std::size_t(std::uint64_t(chunk.size()) - skip)};
                }
                offset = end;
            }
            std::uint64_t pendingBytes = 0;
            for (std::size_t i = 0; i < vecCount; ++i)
                pendingBytes += vecs[i].len;
            // The end goes along only if these pieces reach it. In the example above, 120 + 130
            // equals written at 250. With more unsent chunks than the 16 pieces hold, the sum
            // falls short and a later round sends it.
            if (s->finRequested && s->sent + pendingBytes == s->written)
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        // Stays -1 when the packet took no frame of this stream. That differs from 0, which is
        // what a bare end of stream yields.
        ngtcp2_ssize accepted = -1;
        nwrite = ngtcp2_conn_writev_stream(m_conn, &ps.path, &pi, buf, sizeof buf, &accepted, flags, streamId, vecs,
                                           vecCount, ts);
        if (nwrite < 0) {
            if (nwrite == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                // No stream credit is left; the other streams may still have some, so the round
                // goes on with them.
                s->blocked = true;
                ++next;
                continue;
            }
            if (nwrite == NGTCP2_ERR_STREAM_SHUT_WR || nwrite == NGTCP2_ERR_STREAM_NOT_FOUND) {
                // The stream can no longer be written, which is how a peer's stop shows up in a
                // write.
                markStopped(*s);
                ++next;
                continue;
            }
            if (nwrite == NGTCP2_ERR_WRITE_MORE) {
                // The bytes are in the open packet, so the offset moves on although nothing has
                // been sent yet.
                s->sent += std::uint64_t(accepted);
                if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written)
                    s->finSent = true;
                continue;
            }
            handleError(int(nwrite));
            return;
        }
        if (s && accepted >= 0) {
            s->sent += std::uint64_t(accepted);
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written)
                s->finSent = true;
        }
        if (nwrite == 0)
            break;
        sendPacket(buf, std::size_t(nwrite), ps.path);
        ++packets;
    }
    // Lets ngtcp2 space out the next burst from the time of this one.
    ngtcp2_conn_update_pkt_tx_time(m_conn, ts);
    // What was just sent has made room for datagrams whose senders wait.
    pumpDatagramWaiters();
    if (packets == packetsPerFlush) {
        // More may be ready: let the socket be read first, then go on.
        IoLoop::instance().post([self = shared_from_this()] { self->schedule(); });
    }
}

void QuicConnection::markStopped(Stream &s)
{
    if (s.resetSent || s.stopCode)
        return;
    // Stopped by the peer; its code shows once the stream closes. What was
    // handed to ngtcp2 stays until the stack closes the stream: packets
    // already queued for a retransmission may still read it. The rest goes.
    s.stopCode = 0;
    std::uint64_t offset = s.sendBase;
    // Keeps every chunk that sending has begun on, whole. With sendBase 0, chunks of 100, 50 and
    // 70 bytes and sent 120, two chunks stay and both offsets become 150. Nothing then looks
    // unsent, and the kept bytes still match the offsets.
    std::size_t kept = 0;
    while (kept < s.sendChunks.size() && offset < s.sent)
        offset += std::uint64_t(s.sendChunks[kept++].size());
    s.sendChunks.resize(kept);
    s.written = offset;
    s.sent = offset;
}

void QuicConnection::probeStops()
{
    // A stream with nothing to send never meets the peer's stop in a write:
    // ask ngtcp2 whether its send side was shut.
    std::uint8_t probe[1];
    for (auto &[id, s] : m_streams) {
        if (!s.hasSend || s.resetSent || s.stopCode || s.closedByStack || s.wantsToSend() || s.allAcknowledged())
            continue;
        // A write of no data into an empty buffer produces no packet; only the error for a shut
        // send side is of interest, and every other result is ignored.
        ngtcp2_ssize accepted = -1;
        const ngtcp2_ssize rv = ngtcp2_conn_writev_stream(m_conn, nullptr, nullptr, probe, 0, &accepted,
                                                          NGTCP2_WRITE_STREAM_FLAG_NONE, id, nullptr, 0, nowNs());
        if (rv == NGTCP2_ERR_STREAM_SHUT_WR)
            markStopped(s);
    }
}

// Hands the next ngtcp2 deadline to the loop. The largest value means there is none, and 0 disarms
// the loop's timer. An expiry of 0 is raised to 1, so that it counts as overdue and not as
// disarmed.
void QuicConnection::armTimer()
{
    if (!m_conn || !m_timer)
        return;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(m_conn);
    IoLoop::instance().armTimer(m_timer, expiry == UINT64_MAX ? 0 : std::max<std::uint64_t>(expiry, 1));
}

// Loss detection, the idle time-out and the handshake time-out arrive here. After an expiry ngtcp2
// may have packets to repeat, so a full pass follows at once.
void QuicConnection::onTimer()
{
    if (!m_conn || m_retired)
        return;
    const int rv = ngtcp2_conn_handle_expiry(m_conn, nowNs());
    if (rv != 0) {
        handleError(rv);
        return;
    }
    afterIo();
}

// Copies figures from ngtcp2 into fields that callers' threads can read, since they must not touch
// m_conn themselves. Round-trip times are cut to whole milliseconds: 12,700,000 ns gives 12.
void QuicConnection::updateSnapshot()
{
    if (!m_conn)
        return;
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(m_conn, &stat);
    // Before establishment the peer's parameters are not taken as known, and the datagram limit
    // stays as it is.
    const ngtcp2_transport_params *remote =
        m_established ? ngtcp2_conn_get_remote_transport_params(m_conn) : nullptr;
    const std::size_t payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(m_conn);
    updateDatagramLimit(payload, remote);
    std::lock_guard lock(m_mutex);
    m_pathSnapshot.rtt_ms = stat.smoothed_rtt / msNs;
    m_pathSnapshot.is_selected = m_pathSelected;
    m_pathSnapshot.stats.rtt_ms = stat.smoothed_rtt / msNs;
    m_pathSnapshot.stats.udp_tx_datagrams = std::uint64_t(m_stats.udp_tx_datagrams);
    m_pathSnapshot.stats.udp_tx_bytes = std::uint64_t(m_stats.udp_tx_bytes);
    m_pathSnapshot.stats.udp_rx_datagrams = std::uint64_t(m_stats.udp_rx_datagrams);
    m_pathSnapshot.stats.udp_rx_bytes = std::uint64_t(m_stats.udp_rx_bytes);
    m_pathSnapshot.stats.cwnd = stat.cwnd;
    m_pathSnapshot.stats.current_mtu = std::uint32_t(payload);
}

void QuicConnection::updateDatagramLimit(std::size_t payload, const ngtcp2_transport_params *remote)
{
    if (!remote)
        return;
    std::lock_guard lock(m_mutex);
    m_peerParamsKnown = true;
    // The peer accepts no datagrams. The empty limit makes the send calls fail with
    // UnsupportedByPeer.
    if (remote->max_datagram_frame_size == 0) {
        m_maxDatagram.reset();
        return;
    }
    // Room left in a packet after the short header, the packet number, the
    // AEAD tag and the frame's type and length.
    const std::uint64_t overhead = 1 + cidLength + 4 + 16 + 1 + 4;
    const std::uint64_t byPath = payload > overhead ? payload - overhead : 0;
    const std::uint64_t byPeer = remote->max_datagram_frame_size > 5 ? remote->max_datagram_frame_size - 5 : 0;
    m_maxDatagram = std::min(byPath, byPeer);
}

void QuicConnection::pumpDatagramWaiters()
{
    // Waiting sends take the room that sending made, in order.
    std::lock_guard lock(m_mutex);
    for (auto &d : m_datagrams) {
        if (!d.waiter)
            continue;
        // The first one that does not fit ends the round, even if a smaller one behind it would
        // fit; otherwise a large datagram could be overtaken again and again.
        if (m_datagramBytes + std::uint64_t(d.data.size()) > m_datagramCapacity)
            break;
        m_datagramBytes += std::uint64_t(d.data.size());
        d.waiter->resolve();
        // Without its waiter the entry counts as an ordinary queued datagram, and flush() may send
        // it.
        d.waiter.reset();
    }
}

std::optional<CloseCause> QuicConnection::cause() const
{
    std::lock_guard lock(m_mutex);
    return m_cause;
}

QByteArray QuicConnection::alpn() const
{
    std::lock_guard lock(m_mutex);
    return m_alpn;
}

std::optional<EndpointId> QuicConnection::remoteId() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteId;
}

ConnectionStats QuicConnection::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

// The list has a single entry, the path in use.
QList<PathSnapshot> QuicConnection::paths() const
{
    std::lock_guard lock(m_mutex);
    PathSnapshot path = m_pathSnapshot;
    path.is_selected = m_pathSelected;
    return {path};
}

std::optional<std::uint64_t> QuicConnection::rttMs() const
{
    std::lock_guard lock(m_mutex);
    // Before establishment there is no selected path to report on.
    if (!m_pathSelected)
        return std::nullopt;
    return m_pathSnapshot.rtt_ms;
}

std::optional<std::uint64_t> QuicConnection::maxDatagramSize() const
{
    std::lock_guard lock(m_mutex);
    return m_maxDatagram;
}

std::uint64_t QuicConnection::datagramSendBufferSpace() const
{
    std::lock_guard lock(m_mutex);
    // The queue can hold more than the capacity, and the unsigned difference would then wrap
    // round.
    return m_datagramBytes >= m_datagramCapacity ? 0 : m_datagramCapacity - m_datagramBytes;
}

std::optional<CloseCause> QuicConnection::closeCause() const
{
    return cause();
}

// The frame of most public calls. `attempt` runs on the I/O thread and returns true when it has
// settled the result, or false to be tried again after later I/O; an exception becomes the
// result's failure. Each attempt has to settle or throw once a cause is set, or its caller would
// wait on after the close.
template<typename T, typename Attempt>
AsyncResult<T> QuicConnection::pending(Attempt attempt)
{
    AsyncResult<T> result;
    IoLoop::instance().post([self = shared_from_this(), result, attempt]() mutable {
        // Owns the connection, the result and the attempt's own data, as it may stay in m_waiters
        // long after the caller has returned.
        std::function<bool()> tryOnce = [self, result, attempt]() mutable -> bool {
            try {
                return attempt(*self, result);
            } catch (...) {
                result.fail(std::current_exception());
                return true;
            }
        };
        if (!tryOnce())
            self->m_waiters.push_back(std::move(tryOnce));
        // The attempt may have queued data or returned credit, and the pass sends it.
        self->schedule();
    });
    return result;
}

// Opens a stream, waiting for the peer to grant credit when the limit is reached. The peer learns
// of the stream only when something is sent on it.
AsyncResult<std::int64_t> QuicConnection::openStream(bool bidi)
{
    return pending<std::int64_t>([bidi](QuicConnection &c, AsyncResult<std::int64_t> &r) {
        if (auto cause = c.cause())
            throw StackError(cause->debugText());
        std::int64_t id = -1;
        const int rv = bidi ? ngtcp2_conn_open_bidi_stream(c.m_conn, &id, nullptr)
                            : ngtcp2_conn_open_uni_stream(c.m_conn, &id, nullptr);
        if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED)
            return false;
        if (rv != 0)
            throw StackError(QString::fromUtf8(ngtcp2_strerror(rv)));
        Stream &s = c.m_streams[id];
        s.id = id;
        s.hasSend = true;
        // A stream of one direction that we opened has no receive half, so reads on it fail with
        // ClosedStream.
        s.hasRecv = bidi;
        r.resolve(id);
        return true;
    });
}

// Streams that arrived before the close are still handed out; the cause is looked at only when the
// queue is empty.
AsyncResult<std::int64_t> QuicConnection::acceptStream(bool bidi)
{
    return pending<std::int64_t>([bidi](QuicConnection &c, AsyncResult<std::int64_t> &r) {
        auto &queue = bidi ? c.m_incomingBidi : c.m_incomingUni;
        if (!queue.empty()) {
            r.resolve(queue.front());
            queue.pop_front();
            return true;
        }
        if (auto cause = c.cause())
            throw StackError(cause->debugText());
        return false;
    });
}

// Runs its checks on the caller's thread and throws from there, so a failure is known at once.
// What it queues may still be dropped by a later call that needs the room.
void QuicConnection::sendDatagram(QByteArray data)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cause)
            throw StackError(connectionLost(*m_cause));
        if (m_datagramsDisabled)
            throw StackError(QStringLiteral("Disabled"));
        if (!m_maxDatagram)
            throw StackError(QStringLiteral("UnsupportedByPeer"));
        if (std::uint64_t(data.size()) > *m_maxDatagram)
            throw StackError(QStringLiteral("TooLarge"));
        // Drop the oldest unsent datagrams until the new one fits.
        while (!m_datagrams.empty() && m_datagramBytes + std::uint64_t(data.size()) > m_datagramCapacity) {
            // Entries with a waiter are spared, because their senders chose to wait and take no
            // room yet. With a capacity of 1000, datagrams of 400 and 500 queued and a new one of
            // 300, the 400 goes and 800 bytes remain.
            auto it = std::find_if(m_datagrams.begin(), m_datagrams.end(), [](const auto &d) { return !d.waiter; });
            if (it == m_datagrams.end())
                break;
            m_datagramBytes -= std::uint64_t(it->data.size());
            m_datagrams.erase(it);
        }
        m_datagramBytes += std::uint64_t(data.size());
        m_datagrams.push_back({std::move(data), std::nullopt});
    }
    IoLoop::instance().post([self = shared_from_this()] { self->schedule(); });
}

// Like sendDatagram(), but waits for room instead of dropping others. The result resolves when the
// datagram has been given its room, not when it has been sent, and fails if the connection closes
// first.
AsyncResult<> QuicConnection::sendDatagramWait(QByteArray data)
{
    AsyncResult<> result;
    {
        std::lock_guard lock(m_mutex);
        if (m_cause)
            throw StackError(connectionLost(*m_cause));
        if (m_datagramsDisabled)
            throw StackError(QStringLiteral("Disabled"));
        if (!m_maxDatagram)
            throw StackError(QStringLiteral("UnsupportedByPeer"));
        if (std::uint64_t(data.size()) > *m_maxDatagram)
            throw StackError(QStringLiteral("TooLarge"));
        // A datagram does not pass earlier ones that still wait, even if it would fit.
        const bool waiting = std::any_of(m_datagrams.begin(), m_datagrams.end(), [](const auto &d) { return bool(d.waiter); });
        if (!waiting && m_datagramBytes + std::uint64_t(data.size()) <= m_datagramCapacity) {
            m_datagramBytes += std::uint64_t(data.size());
            m_datagrams.push_back({std::move(data), std::nullopt});
            result.resolve();
        } else {
            m_datagrams.push_back({std::move(data), result});
        }
    }
    IoLoop::instance().post([self = shared_from_this()] { self->schedule(); });
    return result;
}

// Datagrams received before the close can still be read; the failure comes after the last of them.
AsyncResult<QByteArray> QuicConnection::readDatagram()
{
    return pending<QByteArray>([](QuicConnection &c, AsyncResult<QByteArray> &r) {
        if (!c.m_receivedDatagrams.empty()) {
            r.resolve(c.m_receivedDatagrams.front());
            c.m_receivedDatagrams.pop_front();
            return true;
        }
        if (auto cause = c.cause())
            throw StackError(cause->debugText());
        return false;
    });
}

// Changes how many streams the peer may have open. Credit cannot be withdrawn, so lowering only
// notes a debt, and raising first cancels it. From 100 down to 90 leaves 10 owed; then up to 120
// is a raise of 30, of which 10 cancel the debt and 20 go to the peer.
void QuicConnection::setMaxConcurrentStreams(bool bidi, std::uint64_t count)
{
    IoLoop::instance().post([self = shared_from_this(), bidi, count] {
        if (!self->m_conn || self->m_retired)
            return;
        std::uint64_t &limit = bidi ? self->m_maxBidi : self->m_maxUni;
        std::uint64_t &owed = bidi ? self->m_bidiOwed : self->m_uniOwed;
        if (count > limit) {
            std::uint64_t raise = count - limit;
            const std::uint64_t repaid = std::min(raise, owed);
            owed -= repaid;
            raise -= repaid;
            if (raise > 0) {
                if (bidi)
                    ngtcp2_conn_extend_max_streams_bidi(self->m_conn, raise);
                else
                    ngtcp2_conn_extend_max_streams_uni(self->m_conn, raise);
            }
        } else {
            owed += limit - count;
        }
        // The requested value is noted even while a debt is open, since the next change is
        // measured from it.
        limit = count;
        self->schedule();
    });
}

// The same scheme for the connection's receive window, in bytes: lowering from 1000 to 400 leaves
// 600 owed, to be worked off as data is read, and a later raise cancels what is left of that
// first.
void QuicConnection::setReceiveWindow(std::uint64_t bytes)
{
    IoLoop::instance().post([self = shared_from_this(), bytes] {
        if (!self->m_conn || self->m_retired)
            return;
        if (bytes > self->m_window) {
            std::uint64_t grow = bytes - self->m_window;
            const std::uint64_t repaid = std::min(grow, self->m_windowOwed);
            self->m_windowOwed -= repaid;
            grow -= repaid;
            if (grow > 0)
                ngtcp2_conn_extend_max_offset(self->m_conn, grow);
        } else {
            self->m_windowOwed += self->m_window - bytes;
        }
        self->m_window = bytes;
        self->schedule();
    });
}

// Returns credit for bytes the reader took. The stream gets all of it back, the connection only
// what is not owed: with 600 owed, reading 1000 bytes returns 400.
void QuicConnection::consumed(Stream &s, std::uint64_t bytes)
{
    // Counted even after the connection has ended, when buffered data can still be read.
    s.bytesRead += bytes;
    if (!m_conn || m_retired)
        return;
    ngtcp2_conn_extend_max_stream_offset(m_conn, s.id, bytes);
    const std::uint64_t held = std::min(bytes, m_windowOwed);
    m_windowOwed -= held;
    if (bytes > held)
        ngtcp2_conn_extend_max_offset(m_conn, bytes - held);
}

// Bytes nobody will read give their connection credit back, so a stream
// dropped unread does not shrink what the peer may send on the others.
void QuicConnection::dropUnread(Stream &s)
{
    std::uint64_t dropped = 0;
    for (const auto &chunk : s.chunks)
        dropped += std::uint64_t(chunk.size());
    // The part of the front chunk that was read has had its credit returned by consumed().
    dropped -= std::uint64_t(s.frontOffset);
    s.chunks.clear();
    s.frontOffset = 0;
    if (dropped == 0 || !m_conn || m_retired)
        return;
    const std::uint64_t held = std::min(dropped, m_windowOwed);
    m_windowOwed -= held;
    if (dropped > held)
        ngtcp2_conn_extend_max_offset(m_conn, dropped - held);
}

// Delivers up to `limit` bytes. The order of the checks sets what a reader sees: buffered data
// first, then the peer's reset or the end, and the loss of the connection last. So data that
// arrived before a failure is not lost.
AsyncResult<ReadChunk> QuicConnection::read(std::int64_t id, std::uint64_t limit)
{
    return pending<ReadChunk>([id, limit](QuicConnection &c, AsyncResult<ReadChunk> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasRecv)
            throw StackError(QStringLiteral("ClosedStream"));
        // Asking for nothing answers with an empty chunk that is not the end, and does not wait.
        if (limit == 0) {
            r.resolve({});
            return true;
        }
        // Past the end, after a reported reset or after a stop, every further read says
        // "finished".
        if (s->readAll) {
            r.resolve({QByteArray(), true});
            return true;
        }
        if (!s->chunks.empty()) {
            QByteArray out;
            // The reservation is capped at 1 MiB, so a huge limit does not allocate a huge buffer.
            out.reserve(qsizetype(std::min<std::uint64_t>(limit, 1 << 20)));
            while (!s->chunks.empty() && std::uint64_t(out.size()) < limit) {
                QByteArray &front = s->chunks.front();
                const qsizetype available = front.size() - s->frontOffset;
                const qsizetype take = qsizetype(std::min<std::uint64_t>(std::uint64_t(available), limit - std::uint64_t(out.size())));
                // A whole first chunk is shared instead of copied; QByteArray copies only if more
                // is appended to it.
                if (out.isEmpty() && s->frontOffset == 0 && take == front.size())
                    out = front;
                else
                    out.append(front.constData() + s->frontOffset, take);
                s->frontOffset += take;
                if (s->frontOffset == front.size()) {
                    s->chunks.pop_front();
                    s->frontOffset = 0;
                }
            }
            c.consumed(*s, std::uint64_t(out.size()));
            ReadChunk chunk{out, false};
            // The last bytes carry the end with them, which spares the reader an extra call. After
            // a reset this must not happen, as the next read has to report it.
            if (s->chunks.empty() && s->finReceived && !s->peerReset) {
                s->endRead = true;
                s->readAll = true;
                chunk.finished = true;
            }
            r.resolve(chunk);
            c.schedule();
            return true;
        }
        if (s->peerReset) {
            s->resetReported = true;
            // Set before the throw: the reset is reported once, and later reads see a finished
            // stream.
            s->readAll = true;
            throw StackError(QStringLiteral("Reset(%1)").arg(*s->peerReset));
        }
        if (s->finReceived) {
            s->endRead = true;
            s->readAll = true;
            r.resolve({QByteArray(), true});
            return true;
        }
        if (auto cause = c.cause())
            throw StackError(connectionLost(*cause));
        return false;
    });
}

// Answers at once with the count so far, or with nothing when the half does not exist or a read
// has met its end.
AsyncResult<std::optional<std::uint64_t>> QuicConnection::bytesRead(std::int64_t id)
{
    using R = std::optional<std::uint64_t>;
    return pending<R>([id](QuicConnection &c, AsyncResult<R> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasRecv || s->endRead)
            r.resolve(std::nullopt);
        else
            r.resolve(s->bytesRead);
        return true;
    });
}

// Tells the peer to stop sending. It answers false when there is nothing left to stop: the end was
// read, a reset was reported or a stop was sent before.
AsyncResult<bool> QuicConnection::stop(std::int64_t id, std::uint64_t code)
{
    return pending<bool>([id, code](QuicConnection &c, AsyncResult<bool> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasRecv || s->endRead || s->stopSent || s->resetReported) {
            r.resolve(false);
            return true;
        }
        if (c.m_conn && !c.m_retired)
            ngtcp2_conn_shutdown_stream_read(c.m_conn, id, code);
        s->stopSent = true;
        s->readAll = true;
        // The unread data is thrown away and its connection credit returned; data still on the way
        // is handled the same way in onRecvStreamData().
        c.dropUnread(*s);
        r.resolve(true);
        c.schedule();
        return true;
    });
}

// Waits for the peer to reset the stream and resolves with its code. It resolves with nothing once
// a reset can no longer matter, after our stop or after the end was read.
AsyncResult<std::optional<std::uint64_t>> QuicConnection::receivedReset(std::int64_t id)
{
    using R = std::optional<std::uint64_t>;
    return pending<R>([id](QuicConnection &c, AsyncResult<R> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasRecv) {
            r.resolve(std::nullopt);
            return true;
        }
        // Asked before stopSent, so a reset that was recorded is still reported after a stop.
        if (s->peerReset) {
            r.resolve(s->peerReset);
            return true;
        }
        if (s->stopSent || s->endRead) {
            r.resolve(std::nullopt);
            return true;
        }
        if (auto cause = c.cause())
            throw StackError(connectionLost(*cause));
        return false;
    });
}

// Takes as much of `data` as the stream's buffer has room for and resolves with that number; the
// caller has to write the rest again. A full buffer makes it wait until acknowledgements free
// some.
AsyncResult<std::uint64_t> QuicConnection::write(std::int64_t id, QByteArray data)
{
    return pending<std::uint64_t>([id, data](QuicConnection &c, AsyncResult<std::uint64_t> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasSend)
            throw StackError(QStringLiteral("ClosedStream"));
        // The peer has stopped the stream but its code is still to come; waiting a little gives
        // the caller the real code instead of 0. A closed connection ends that wait.
        if (s->stopCodePending() && !c.cause())
            return false;
        if (s->stopCode)
            throw StackError(QStringLiteral("Stopped(%1)").arg(*s->stopCode));
        if (s->resetSent || s->finRequested || s->closedByStack)
            throw StackError(QStringLiteral("ClosedStream"));
        if (auto cause = c.cause())
            throw StackError(connectionLost(*cause));
        if (data.isEmpty()) {
            r.resolve(0);
            return true;
        }
        const std::uint64_t buffered = s->written - s->sendBase;
        if (buffered >= sendBufferPerStream)
            return false;
        // With 3 MiB buffered of the 4 MiB allowed, a write of 2 MiB is accepted for 1 MiB.
        const std::uint64_t take = std::min<std::uint64_t>(std::uint64_t(data.size()), sendBufferPerStream - buffered);
        // A buffer taken whole is shared, not copied.
        s->sendChunks.push_back(take == std::uint64_t(data.size()) ? data : data.left(qsizetype(take)));
        s->written += take;
        r.resolve(take);
        c.schedule();
        return true;
    });
}

// Marks the end of the stream, which flush() sends after the data still queued. It answers false
// if the end was already asked for or the stream is over.
AsyncResult<bool> QuicConnection::finish(std::int64_t id)
{
    return pending<bool>([id](QuicConnection &c, AsyncResult<bool> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasSend || s->finRequested || s->resetSent || s->closedByStack) {
            r.resolve(false);
            return true;
        }
        // After the peer's stop no end can be sent, yet the call succeeds, and the stop shows up
        // through stopped() or write().
        if (!s->stopCode)
            s->finRequested = true;
        r.resolve(true);
        c.schedule();
        return true;
    });
}

// Abandons the send side with `code`. It answers false when there is no outcome left to change,
// because everything was acknowledged or the stream has ended.
AsyncResult<bool> QuicConnection::reset(std::int64_t id, std::uint64_t code)
{
    return pending<bool>([id, code](QuicConnection &c, AsyncResult<bool> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->sendTracked()) {
            r.resolve(false);
            return true;
        }
        // After the peer's stop the stack has reset the stream already.
        if (!s->stopCode && c.m_conn && !c.m_retired)
            ngtcp2_conn_shutdown_stream_write(c.m_conn, id, code);
        s->resetSent = true;
        s->sendChunks.clear();
        s->sendBase = s->written;
        s->sent = s->written;
        r.resolve(true);
        c.schedule();
        return true;
    });
}

AsyncResult<std::optional<std::int32_t>> QuicConnection::priority(std::int64_t id)
{
    using R = std::optional<std::int32_t>;
    return pending<R>([id](QuicConnection &c, AsyncResult<R> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasSend || s->closedByStack)
            r.resolve(std::nullopt);
        else
            r.resolve(s->priority);
        return true;
    });
}

// Needs no pass of its own, as flush() sorts the streams anew each time.
AsyncResult<bool> QuicConnection::setPriority(std::int64_t id, std::int32_t priority)
{
    return pending<bool>([id, priority](QuicConnection &c, AsyncResult<bool> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasSend || s->closedByStack) {
            r.resolve(false);
            return true;
        }
        s->priority = priority;
        r.resolve(true);
        return true;
    });
}

// Waits for the fate of the send side: the peer's code if it stopped the stream, nothing if all
// was acknowledged or we reset it, and an error if the connection went first.
AsyncResult<std::optional<std::uint64_t>> QuicConnection::stopped(std::int64_t id)
{
    using R = std::optional<std::uint64_t>;
    return pending<R>([id](QuicConnection &c, AsyncResult<R> &r) {
        Stream *s = c.stream(id);
        if (!s || !s->hasSend) {
            r.resolve(std::nullopt);
            return true;
        }
        // As in write(), the provisional code is not reported while the real one is on its way.
        if (s->stopCodePending() && !c.cause())
            return false;
        if (s->stopCode) {
            r.resolve(s->stopCode);
            return true;
        }
        if (s->resetSent || s->allAcknowledged() || s->closedByStack) {
            r.resolve(std::nullopt);
            return true;
        }
        if (auto cause = c.cause())
            throw StackError(connectionLost(*cause));
        return false;
    });
}

// Called when the last object for a send half goes. A writer that was neither finished nor reset
// is finished here, so the data it wrote still reaches the peer with a proper end.
void QuicConnection::releaseSend(std::int64_t id)
{
    IoLoop::instance().post([self = shared_from_this(), id] {
        Stream *s = self->stream(id);
        if (!s)
            return;
        // Counted before the checks below, so the release is recorded even when the connection is
        // closing.
        self->halfReleased(*s);
        if (self->m_retired || self->cause())
            return;
        if (s->stopCode) {
            s->resetSent = true; // the stack answered the stop with a reset
        } else if (!s->finRequested && !s->resetSent && !s->closedByStack) {
            s->finRequested = true;
        }
        self->schedule();
    });
}

// Called when the last object for a receive half goes. Unless the reader was done, the peer is
// told to stop with code 0 and unread data gives its credit back.
void QuicConnection::releaseRecv(std::int64_t id)
{
    IoLoop::instance().post([self = shared_from_this(), id] {
        Stream *s = self->stream(id);
        if (!s)
            return;
        self->halfReleased(*s);
        if (self->m_retired || self->cause() || s->readAll)
            return;
        ngtcp2_conn_shutdown_stream_read(self->m_conn, id, 0);
        s->stopSent = true;
        s->readAll = true;
        self->dropUnread(*s);
        self->schedule();
    });
}

// --- QuicIncoming -----------------------------------------------------------

QuicIncoming::QuicIncoming(std::shared_ptr<QuicEndpoint> endpoint, std::size_t socket, SockAddr local, SockAddr remote,
                           const ngtcp2_pkt_hd &hd, QByteArray firstPacket)
    : m_endpoint(std::move(endpoint))
    , m_socket(socket)
    , m_local(local)
    , m_remote(remote)
    , m_hd(hd)
{
    // The token points into the packet being read, which does not outlive this call; further down
    // it is therefore read from `hd` and not from the copy.
    m_hd.token = {nullptr, 0};
    m_packets.push_back(std::move(firstPacket));
    m_info.remote = fromSockAddr(m_remote.sa());
    const IpSocketAddress local_ = fromSockAddr(m_local.sa());
    // A socket bound to all addresses may not know which one was used, and then no local address
    // is reported.
    if (!isUnspecified(local_))
        m_info.localIp = ipText(local_);
    // A token we issued with a retry validates the address.
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        ngtcp2_cid odcid{};
        const QByteArray &secret = m_endpoint->staticSecret();
        // The token holds good only for the same client address and id, within its lifetime, and
        // under this endpoint's secret. A failure is no error here; the attempt just counts as not
        // validated.
        if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len,
                                             reinterpret_cast<const std::uint8_t *>(secret.constData()),
                                             std::size_t(secret.size()), hd.version, m_remote.sa(), m_remote.len,
                                             &hd.dcid, retryTokenLifetimeNs, nowNs())
            == 0) {
            m_originalDcid = odcid;
            m_info.validated = true;
        }
    }
}

void QuicIncoming::buffer(const std::uint8_t *data, std::size_t len)
{
    if (m_packets.size() < pendingPacketLimit)
        m_packets.emplace_back(reinterpret_cast<const char *>(data), qsizetype(len));
}

// Takes the attempt out of the endpoint's tables. After that, m_done turns away every further
// decision.
void QuicIncoming::forget()
{
    m_done = true;
    m_endpoint->forgetIncoming(this);
}

// Refuses with a single packet built from the stored header, without any connection state.
void QuicIncoming::sendRefusal()
{
    std::uint8_t buf[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buf, sizeof buf, m_hd.version, &m_hd.scid, &m_hd.dcid,
                                                                NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (n > 0)
        m_endpoint->sendTo(m_socket, buf, std::size_t(n), m_remote, &m_local);
    m_endpoint->count("endpoint:refused");
}

// Turns the attempt into a connection on the I/O thread. The result is there as soon as the server
// side is set up; the handshake goes on and is followed through the connection's own results.
AsyncResult<std::shared_ptr<ConnectionCore>> QuicIncoming::accept()
{
    AsyncResult<std::shared_ptr<ConnectionCore>> result;
    IoLoop::instance().post([self = shared_from_this(), result] {
        // An earlier decision, whichever it was, has used the attempt up.
        if (self->m_done) {
            result.fail(std::make_exception_ptr(StackError(QStringLiteral("ConnectionLost(LocallyClosed)"))));
            return;
        }
        // Leaves m_pending before startServer() enters the same id in the table of connections, so
        // the client's next packets go to the connection.
        self->forget();
        if (self->m_endpoint->closing()) {
            result.fail(std::make_exception_ptr(StackError(QStringLiteral("EndpointStopping"))));
            return;
        }
        self->m_endpoint->makeRoomForHandshake();
        auto conn = std::make_shared<QuicConnection>(self->m_endpoint, true, self->m_socket, self->m_local,
                                                     self->m_remote);
        if (!conn->startServer(self->m_hd, self->m_originalDcid)) {
            // retire() has stored the cause by now, so it can be read.
            result.fail(std::make_exception_ptr(StackError(conn->closeCause()->debugText())));
            return;
        }
        // Plays back what arrived while the application was deciding, in the order it came. If an
        // early packet ends the connection, receive() ignores the others.
        for (const QByteArray &packet : self->m_packets)
            conn->receive(reinterpret_cast<const std::uint8_t *>(packet.constData()), std::size_t(packet.size()),
                          self->m_remote);
        self->m_packets.clear();
        result.resolve(conn);
    });
    return result;
}

void QuicIncoming::refuse()
{
    IoLoop::instance().post([self = shared_from_this()] {
        if (self->m_done)
            return;
        self->forget();
        self->sendRefusal();
    });
}

// Forgets the attempt without answering. Should the client send again, its packet starts a new
// attempt.
void QuicIncoming::ignore()
{
    IoLoop::instance().post([self = shared_from_this()] {
        if (!self->m_done)
            self->forget();
    });
}

// Makes the client prove its address. Nothing is kept here: the token carries what is needed, and
// the client's next packet arrives as a new attempt that the constructor finds validated.
AsyncResult<> QuicIncoming::retry()
{
    AsyncResult<> result;
    IoLoop::instance().post([self = shared_from_this(), result] {
        if (self->m_done) {
            result.resolve();
            return;
        }
        self->forget();
        // A client that has already come back with a token is refused instead of being sent round
        // again.
        if (self->m_info.validated) {
            self->sendRefusal();
            result.fail(std::make_exception_ptr(StackError(QStringLiteral("RetryError(address already validated)"))));
            return;
        }
        // The id the client has to use from now on. The token covers it together with the client's
        // address and the id it first chose.
        const ngtcp2_cid scid = randomCid();
        std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
        const QByteArray &secret = self->m_endpoint->staticSecret();
        const ngtcp2_ssize tokenLen = ngtcp2_crypto_generate_retry_token(
            token, reinterpret_cast<const std::uint8_t *>(secret.constData()), std::size_t(secret.size()),
            self->m_hd.version, self->m_remote.sa(), self->m_remote.len, &scid, &self->m_hd.dcid, nowNs());
        std::uint8_t buf[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
        const ngtcp2_ssize n = tokenLen < 0 ? -1
                                            : ngtcp2_crypto_write_retry(buf, sizeof buf, self->m_hd.version,
                                                                        &self->m_hd.scid, &scid, &self->m_hd.dcid,
                                                                        token, std::size_t(tokenLen));
        // Covers a failed token too, since n is then -1. The client still gets an answer.
        if (n <= 0) {
            self->sendRefusal();
            result.fail(std::make_exception_ptr(StackError(QStringLiteral("RetryError(cannot write a retry packet)"))));
            return;
        }
        self->m_endpoint->sendTo(self->m_socket, buf, std::size_t(n), self->m_remote, &self->m_local);
        result.resolve();
    });
    return result;
}

// --- QuicDial ---------------------------------------------------------------

QuicDial::QuicDial(std::shared_ptr<QuicEndpoint> endpoint, std::vector<IpSocketAddress> addresses, EndpointId id,
                   QByteArray alpn)
    : m_endpoint(std::move(endpoint))
    , m_addresses(std::move(addresses))
    , m_id(std::move(id))
    , m_wanted(std::move(alpn))
{
}

// Timers belong to the I/O thread, while the last reference to a dial may go on any thread.
QuicDial::~QuicDial()
{
    if (m_timer) {
        const auto timer = m_timer;
        IoLoop::instance().post([timer] { IoLoop::instance().removeTimer(timer); });
    }
}

void QuicDial::start()
{
    m_timer = IoLoop::instance().addTimer([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->onTimer();
    });
    startNext();
}

// Starts the next address that can be tried and arms the delay for the one after it. Addresses of
// a family without a socket are passed over, leaving their message as the error in case nothing
// else fails later.
void QuicDial::startNext()
{
    while (!m_done && m_next < m_addresses.size()) {
        const IpSocketAddress target = m_addresses[m_next++];
        const auto socket = m_endpoint->socketFor(target.v6);
        if (!socket) {
            m_lastError = QStringLiteral("no socket for the address family of %1").arg(target.toString());
            continue;
        }
        // The socket's own address: the kernel picks the source, and packets
        // read back are matched to the connection by its ids alone.
        const SockAddr remote = toSockAddr(target);
        const SockAddr local = toSockAddr(m_endpoint->m_sockets[*socket].bound);
        auto conn = std::make_shared<QuicConnection>(m_endpoint, false, *socket, local, remote);
        conn->onStateChange = [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->onAttemptChanged();
        };
        // Listed before the start, because a start that fails calls onAttemptChanged() at once,
        // and that reads the cause from this list.
        m_attempts.push_back(conn);
        if (conn->startClient(m_id, m_wanted)) {
            IoLoop::instance().armTimer(m_timer, nowNs() + dialStaggerNs);
            return;
        }
    }
    // No address is left to start: either the attempts still running decide, or the dial fails
    // here.
    onAttemptChanged();
}

void QuicDial::onTimer()
{
    if (m_done || m_attempts.empty())
        return;
    // The next address is tried beside the last one only if that has stayed silent. If it has
    // answered, the others wait until every attempt has ended.
    if (!m_attempts.back()->answered() && m_next < m_addresses.size())
        startNext();
}

// Called whenever an attempt learns its ALPN, is established or ends. It settles the dial on the
// first established connection, keeps waiting while any attempt lives, moves on to an untried
// address, or fails with the last error seen.
void QuicDial::onAttemptChanged()
{
    if (m_done)
        return;
    for (const auto &attempt : m_attempts) {
        // Each attempt offers just the wanted protocol, so any success means that one.
        if (!m_alpn.isSettled() && attempt->alpnKnown().isSettled() && !attempt->alpnKnown().error())
            m_alpn.resolve(m_wanted);
    }
    for (const auto &attempt : m_attempts) {
        if (attempt->established().isSettled() && !attempt->established().error() && !attempt->isRetired()) {
            // Set before the others are closed, since each of those closes calls this method
            // again.
            m_done = true;
            for (const auto &other : m_attempts) {
                if (other != attempt)
                    other->closeNow(0, {});
            }
            m_established.resolve(attempt);
            return;
        }
    }
    bool alive = false;
    for (const auto &attempt : m_attempts) {
        if (!attempt->isRetired())
            alive = true;
        else if (auto cause = attempt->closeCause())
            m_lastError = cause->debugText();
    }
    if (alive)
        return;
    if (m_next < m_addresses.size()) {
        // Post: the failed attempt is still unwinding.
        IoLoop::instance().post([self = shared_from_this()] { self->startNext(); });
        return;
    }
    m_done = true;
    if (m_lastError.isEmpty())
        m_lastError = QStringLiteral("no direct address to dial");
    if (!m_alpn.isSettled())
        m_alpn.fail(std::make_exception_ptr(StackError(m_lastError)));
    m_established.fail(std::make_exception_ptr(StackError(m_lastError)));
}

// Gives up a dial that is still undecided and closes its attempts. Once the dial has settled this
// changes nothing, so a connection already handed out lives on.
void QuicDial::abandon()
{
    IoLoop::instance().post([self = shared_from_this()] {
        if (!self->m_established.isSettled())
            self->m_done = true;
        for (const auto &attempt : self->m_attempts) {
            if (!self->m_established.isSettled())
                attempt->closeNow(0, {});
        }
        if (!self->m_established.isSettled()) {
            self->m_alpn.fail(std::make_exception_ptr(StackError(QStringLiteral("LocallyClosed"))));
            self->m_established.fail(std::make_exception_ptr(StackError(QStringLiteral("LocallyClosed"))));
        }
    });
}

// --- QuicEndpoint -----------------------------------------------------------

QuicEndpoint::QuicEndpoint(EndpointConfig config)
    : m_config(std::move(config))
    , m_alpns(m_config.alpns)
{
    // Drawn anew for each endpoint. It signs retry tokens and stateless reset tokens, so those of
    // another endpoint, or of an earlier run, do not verify here.
    m_staticSecret.resize(32);
    fillRandom(reinterpret_cast<std::uint8_t *>(m_staticSecret.data()), 32);
}

QuicEndpoint::~QuicEndpoint()
{
    for (const UdpSocket &socket : m_sockets) {
        // A finished close leaves -1 in each entry, so what is closed here are the sockets of an
        // endpoint that did not get that far.
        if (socket.fd >= 0)
            ::close(socket.fd);
    }
}

// Binds the configured addresses, or one socket for each IP version if there are none. In the
// second case a host without IPv6 is accepted; a failure on a configured address throws. Reading
// starts only after all sockets are bound.
void QuicEndpoint::open()
{
    m_tls = TlsIdentity::make(m_config.secretSeed, m_config.id.to_bytes(), m_config.test);
    std::vector<IpSocketAddress> addrs = m_config.bindAddrs;
    bool optionalV6 = false;
    if (addrs.empty()) {
        IpSocketAddress v4;
        IpSocketAddress v6;
        v6.v6 = true;
        addrs = {v4, v6};
        optionalV6 = true;
    }
    std::optional<std::uint16_t> preferred = m_config.preferredPort;
    for (const IpSocketAddress &addr : addrs) {
        const int fd = ::socket(addr.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (addr.v6 && optionalV6)
                continue;
            throw StackError(QStringLiteral("failed to bind %1: %2").arg(addr.toString(), QString::fromLocal8Bit(strerror(errno))));
        }
        const int on = 1;
        if (addr.v6) {
            // Without this the IPv6 socket could also claim IPv4, and binding both to the same
            // port would collide.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        } else {
            // Asks the kernel to report the local address each packet was sent to. onReadable()
            // reads it, and answers then leave from that same address.
            setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        }
        const int bufferSize = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
        IpSocketAddress wanted = addr;
        // A port given in the address itself is not replaced by the preferred one.
        if (wanted.port == 0 && preferred)
            wanted.port = *preferred;
        const SockAddr sa = toSockAddr(wanted);
        int bindResult = ::bind(fd, sa.sa(), sa.len);
        // A preferred port that is taken gives way to any free one.
        if (bindResult != 0 && errno == EADDRINUSE && wanted.port != addr.port) {
            // Only a port we put in ourselves gives way. For example, if 5000 is preferred but
            // taken for IPv4, the kernel may give 41000, and IPv6 then asks for 41000 too.
            const SockAddr any = toSockAddr(addr);
            bindResult = ::bind(fd, any.sa(), any.len);
        }
        if (bindResult != 0) {
            // Saved first, as close() may change errno.
            const int error = errno;
            ::close(fd);
            if (addr.v6 && optionalV6)
                continue;
            throw StackError(QStringLiteral("failed to bind %1: %2").arg(addr.toString(), QString::fromLocal8Bit(strerror(error))));
        }
        SockAddr bound;
        bound.len = sizeof bound.storage;
        // Asks for the actual address, since a bind to port 0 leaves the choice to the kernel.
        getsockname(fd, bound.sa(), &bound.len);
        m_sockets.push_back({fd, fromSockAddr(bound.sa())});
        // The other family follows the port the first one got, the preferred
        // one or another in its place: one port for both, from the first start on.
        if (addr.port == 0)
            preferred = m_sockets.back().bound.port;
    }
    if (m_sockets.empty())
        throw StackError(QStringLiteral("no socket could be bound"));
    // The loop's watch list may be touched on its own thread only. The callback holds the endpoint
    // weakly, so watching does not keep it alive.
    IoLoop::instance().post([self = shared_from_this()] {
        for (std::size_t i = 0; i < self->m_sockets.size(); ++i) {
            IoLoop::instance().watch(self->m_sockets[i].fd, [weak = std::weak_ptr<QuicEndpoint>(self), i] {
                if (auto endpoint = weak.lock())
                    endpoint->onReadable(i);
            });
        }
    });
}

// Picks the first open socket of the family; dials use it, however many addresses were bound.
std::optional<std::size_t> QuicEndpoint::socketFor(bool v6) const
{
    for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        if (m_sockets[i].bound.v6 == v6 && m_sockets[i].fd >= 0)
            return i;
    }
    return std::nullopt;
}

// Sends one datagram, from `from` if that is a concrete address. It returns false when the packet
// could not be sent, and does not try again: to QUIC that is ordinary packet loss.
bool QuicEndpoint::sendTo(std::size_t socket, const std::uint8_t *data, std::size_t len, const SockAddr &to,
                          const SockAddr *from)
{
    if (m_blackHoled || socket >= m_sockets.size() || m_sockets[socket].fd < 0)
        return false;
    iovec iov{const_cast<std::uint8_t *>(data), len};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr *>(to.sa());
    msg.msg_namelen = to.len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    // Answer from the address the peer talks to.
    if (from && !isUnspecified(fromSockAddr(from->sa()))) {
        msg.msg_control = control;
        if (from->v6()) {
            msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = IPPROTO_IPV6;
            cm->cmsg_type = IPV6_PKTINFO;
            cm->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            in6_pktinfo info{};
            info.ipi6_addr = reinterpret_cast<const sockaddr_in6 *>(from->sa())->sin6_addr;
            std::memcpy(CMSG_DATA(cm), &info, sizeof info);
        } else {
            msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = IPPROTO_IP;
            cm->cmsg_type = IP_PKTINFO;
            cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = reinterpret_cast<const sockaddr_in *>(from->sa())->sin_addr;
            std::memcpy(CMSG_DATA(cm), &info, sizeof info);
        }
    }
    ssize_t n;
    // A signal may interrupt the call before anything is sent.
    do {
        n = ::sendmsg(m_sockets[socket].fd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    count(to.v6() ? "socket:send_ipv6" : "socket:send_ipv4");
    count("socket:send_data", len);
    return true;
}

// Reads packets until the socket is empty or the limit per callback is reached, works out which
// local address each was sent to, and passes it on.
void QuicEndpoint::onReadable(std::size_t socket)
{
    if (socket >= m_sockets.size() || m_sockets[socket].fd < 0)
        return;
    std::uint8_t buf[packetBuffer];
    for (std::size_t i = 0; i < packetsPerRead; ++i) {
        SockAddr from;
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from.storage;
        msg.msg_namelen = sizeof from.storage;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_sockets[socket].fd, &msg, 0);
        if (n < 0) {
            // An interrupted read uses up a turn of the loop but loses no packet.
            if (errno == EINTR)
                continue;
            break;
        }
        from.len = msg.msg_namelen;
        // The local address from the packet info, with our port.
        IpSocketAddress localAddress = m_sockets[socket].bound;
        for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                std::memcpy(localAddress.address.data(), &info.ipi_addr, 4);
            } else if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                std::memcpy(localAddress.address.data(), &info.ipi6_addr, 16);
            }
        }
        count(from.v6() ? "socket:recv_ipv6" : "socket:recv_ipv4");
        count("socket:recv_data", std::uint64_t(n));
        // The packets are still read, and counted, so that the socket does not stay readable and
        // wake the loop without end.
        if (m_blackHoled || m_closing)
            continue;
        dispatch(socket, buf, std::size_t(n), from, toSockAddr(localAddress));
        if (socket >= m_sockets.size() || m_sockets[socket].fd < 0)
            break;
    }
}

// Finds the owner of a packet by its destination id: an existing connection, an undecided attempt,
// or, if ngtcp2 accepts it as the start of a connection, a new attempt. Anything else is dropped
// without an answer.
void QuicEndpoint::dispatch(std::size_t socket, const std::uint8_t *data, std::size_t len, const SockAddr &from,
                            const SockAddr &local)
{
    ngtcp2_version_cid vc{};
    if (ngtcp2_pkt_decode_version_cid(&vc, data, len, cidLength) != 0)
        return;
    const std::string key = cidKey(vc.dcid, vc.dcidlen);
    if (auto it = m_byCid.find(key); it != m_byCid.end()) {
        // Held for the call, because receive() can retire the connection and so remove this table
        // entry.
        auto conn = it->second;
        conn->receive(data, len, from);
        return;
    }
    if (auto it = m_pending.find(key); it != m_pending.end()) {
        it->second->buffer(data, len);
        return;
    }
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data, len) != 0)
        return;
    auto incoming = std::make_shared<QuicIncoming>(shared_from_this(), socket, local, from, hd,
                                                   QByteArray(reinterpret_cast<const char *>(data), qsizetype(len)));
    if (!m_acceptWaiters.empty()) {
        // Entered before the application hears of it, so that further packets of this client are
        // kept with the attempt while it decides.
        m_pending.emplace(key, incoming);
        auto waiter = m_acceptWaiters.front();
        m_acceptWaiters.pop_front();
        waiter.resolve(incoming);
        return;
    }
    // The refused attempt was not entered anywhere and goes with this call.
    if (m_queue.size() >= incomingQueueLimit) {
        incoming->sendRefusal();
        return;
    }
    m_pending.emplace(key, incoming);
    m_queue.push_back(incoming);
}

void QuicEndpoint::forgetIncoming(const QuicIncoming *incoming)
{
    const std::string key = cidKey(incoming->header().dcid);
    // The entry is compared by object as well, so a later attempt under the same id is not removed
    // by mistake.
    if (auto it = m_pending.find(key); it != m_pending.end() && it->second.get() == incoming)
        m_pending.erase(it);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [incoming](const auto &q) { return q.get() == incoming; }),
                  m_queue.end());
}

// Resolves with the next attempt, or with null once the endpoint closes. Calls that find the queue
// empty are served in the order they were made.
AsyncResult<std::shared_ptr<IncomingCore>> QuicEndpoint::acceptNext()
{
    AsyncResult<std::shared_ptr<IncomingCore>> result;
    if (m_closed.load()) {
        result.resolve(nullptr);
        return result;
    }
    IoLoop::instance().post([self = shared_from_this(), result] {
        if (self->m_closing) {
            result.resolve(nullptr);
            return;
        }
        if (!self->m_queue.empty()) {
            auto incoming = self->m_queue.front();
            self->m_queue.pop_front();
            result.resolve(incoming);
            return;
        }
        self->m_acceptWaiters.push_back(result);
    });
    return result;
}

// Throws at once if the endpoint is closed or there is no address; everything later is reported
// through the returned object, which exists before the first packet is sent.
std::shared_ptr<DialCore> QuicEndpoint::dial(std::vector<IpSocketAddress> addresses, EndpointId id, QByteArray alpn)
{
    if (m_closed.load())
        throw StackError(QStringLiteral("EndpointStopping"));
    if (addresses.empty())
        throw StackError(QStringLiteral("no addressing information available for %1").arg(id.fmt_short()));
    auto dial = std::make_shared<QuicDial>(shared_from_this(), std::move(addresses), std::move(id), std::move(alpn));
    IoLoop::instance().post([self = shared_from_this(), dial] {
        // The close may have begun between the call and this point, and nobody else would end the
        // dial then.
        if (self->m_closing) {
            dial->abandon();
            return;
        }
        // Kept weakly: the endpoint needs the dial only to abandon it on close.
        self->m_dials.push_back(dial);
        dial->start();
    });
    return dial;
}

void QuicEndpoint::registerCid(const std::string &cid, const std::shared_ptr<QuicConnection> &conn)
{
    m_byCid[cid] = conn;
}

void QuicEndpoint::unregisterCid(const std::string &cid)
{
    m_byCid.erase(cid);
}

void QuicEndpoint::adopt(const std::shared_ptr<QuicConnection> &conn)
{
    m_connections.push_back(conn);
}

void QuicEndpoint::forget(const QuicConnection *conn)
{
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [conn](const auto &c) { return c.get() == conn; }),
                        m_connections.end());
}

// Keeps the number of unfinished server handshakes within the limit. With a limit of 64 and 64
// under way, the oldest is refused, which leaves 63 and room for the one about to start.
void QuicEndpoint::makeRoomForHandshake()
{
    const std::size_t limit = m_config.test.serverHandshakeLimit.value_or(serverHandshakeLimit);
    const auto handshaking = [](const std::shared_ptr<QuicConnection> &conn) { return conn->isServerHandshake(); };
    // Connections are kept in the order they started.
    if (std::size_t(std::count_if(m_connections.cbegin(), m_connections.cend(), handshaking)) < limit)
        return;
    const auto oldest = std::find_if(m_connections.cbegin(), m_connections.cend(), handshaking);
    count("endpoint:refused");
    // Held: retiring takes it out of the list.
    const std::shared_ptr<QuicConnection> conn = *oldest;
    conn->refuseHandshake();
}

// Addresses gather per peer in a set, so connecting again from the same one adds nothing.
void QuicEndpoint::learnPeer(const EndpointId &id, const IpSocketAddress &address)
{
    std::lock_guard lock(m_mutex);
    m_known[id.to_bytes()].insert(address);
}

// The name must be one of those listed in metrics(), otherwise the count is kept but not shown.
void QuicEndpoint::count(const char *metric, std::uint64_t by)
{
    std::lock_guard lock(m_mutex);
    m_counters[QString::fromLatin1(metric)] += by;
}

QList<QByteArray> QuicEndpoint::alpns() const
{
    std::lock_guard lock(m_mutex);
    return m_alpns;
}

// Applies to handshakes accepted from now on; startServer() reads the list when it creates the TLS
// session.
void QuicEndpoint::setAlpns(QList<QByteArray> alpns)
{
    if (m_closed.load())
        return;
    std::lock_guard lock(m_mutex);
    m_alpns = std::move(alpns);
}

// Every call returns the same result, so a second close simply waits for the first.
AsyncResult<> QuicEndpoint::close()
{
    IoLoop::instance().post([self = shared_from_this()] { self->closeOnIoThread(); });
    return m_closeResult;
}

// Ends the endpoint in two steps. This one turns away new work, answers waiting accept calls with
// null, abandons dials and closes every connection. The posted one closes the sockets and reports
// completion.
void QuicEndpoint::closeOnIoThread()
{
    if (m_closing)
        return;
    m_closing = true;
    for (auto &waiter : m_acceptWaiters)
        waiter.resolve(nullptr);
    m_acceptWaiters.clear();
    // Attempts the application already holds stay usable as objects; accepting one now fails,
    // because closing() is true.
    m_queue.clear();
    m_pending.clear();
    for (auto &weak : m_dials) {
        if (auto dial = weak.lock())
            dial->abandon();
    }
    m_dials.clear();
    // A copy, because each close removes its connection from the original list.
    const auto connections = m_connections;
    for (const auto &conn : connections) {
        // close() records the local cause, and closeNow() sends the packet right away. The work
        // that close() posts then finds the connection retired.
        conn->close(0, {});
        conn->closeNow(0, {});
    }
    // Let the close packets leave before the sockets go.
    IoLoop::instance().post([self = shared_from_this()] {
        for (UdpSocket &socket : self->m_sockets) {
            if (socket.fd >= 0) {
                IoLoop::instance().unwatch(socket.fd);
                ::close(socket.fd);
                socket.fd = -1;
            }
        }
        self->m_byCid.clear();
        self->m_connections.clear();
        // Set before the result resolves, so whoever waited for the close sees isClosed() true.
        self->m_closed.store(true);
        self->m_closeResult.resolve();
    });
}

// Lists the addresses a peer could dial. A socket bound to one address gives that; one bound to
// all addresses is expanded to those of the interfaces that are up, with the socket's port.
// Externally learned addresses follow, without repeats.
std::vector<IpSocketAddress> QuicEndpoint::directAddresses() const
{
    std::vector<IpSocketAddress> out;
    ifaddrs *list = nullptr;
    const bool haveInterfaces = getifaddrs(&list) == 0;
    for (const UdpSocket &socket : m_sockets) {
        if (!isUnspecified(socket.bound)) {
            out.push_back(socket.bound);
            continue;
        }
        for (ifaddrs *i = haveInterfaces ? list : nullptr; i; i = i->ifa_next) {
            // An interface entry may have no address.
            if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
                continue;
            const int family = i->ifa_addr->sa_family;
            // A socket serves its own IP version only, so interface addresses of the other are
            // left to the other socket.
            if ((family == AF_INET6) != socket.bound.v6 || (family != AF_INET && family != AF_INET6))
                continue;
            IpSocketAddress address = fromSockAddr(i->ifa_addr);
            // A link-local address needs its interface to be dialled.
            if (address.v6 && address.address[0] == 0xfe && (address.address[1] & 0xc0) == 0x80)
                continue;
            address.port = socket.bound.port;
            out.push_back(address);
        }
    }
    if (list)
        freeifaddrs(list);
    std::lock_guard lock(m_mutex);
    for (const IpSocketAddress &external : m_external) {
        if (std::find(out.begin(), out.end(), external) == out.end())
            out.push_back(external);
    }
    return out;
}

QStringList QuicEndpoint::boundSockets() const
{
    QStringList out;
    for (const UdpSocket &socket : m_sockets)
        out << socket.bound.toString();
    return out;
}

// True only if the address was not known before and the endpoint is open, so the caller can tell
// whether anything changed.
bool QuicEndpoint::addExternalAddr(const IpSocketAddress &addr)
{
    if (m_closed.load())
        return false;
    std::lock_guard lock(m_mutex);
    return m_external.insert(addr).second;
}

bool QuicEndpoint::removeExternalAddr(const IpSocketAddress &addr)
{
    if (m_closed.load())
        return false;
    std::lock_guard lock(m_mutex);
    return m_external.erase(addr) > 0;
}

// Empty for a peer that no connection has been established with, and for every peer once the
// endpoint is closed.
std::optional<std::vector<IpSocketAddress>> QuicEndpoint::knownAddresses(const EndpointId &id) const
{
    if (m_closed.load())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_known.find(id.to_bytes());
    if (it == m_known.end())
        return std::nullopt;
    return std::vector<IpSocketAddress>(it->second.begin(), it->second.end());
}

// Reports every metric of the table, in its order. One that was never counted shows 0.
QList<std::pair<QString, std::pair<std::int64_t, QString>>> QuicEndpoint::metrics() const
{
    static const std::pair<const char *, const char *> known[] = {
        {"socket:send_ipv4", "UDP datagrams sent over IPv4"},
        {"socket:send_ipv6", "UDP datagrams sent over IPv6"},
        {"socket:recv_ipv4", "UDP datagrams received over IPv4"},
        {"socket:recv_ipv6", "UDP datagrams received over IPv6"},
        {"socket:send_data", "UDP payload bytes sent"},
        {"socket:recv_data", "UDP payload bytes received"},
        {"endpoint:connected", "Outgoing connections established"},
        {"endpoint:accepted", "Incoming connections established"},
        {"endpoint:refused", "Incoming connection attempts refused"},
        {"endpoint:closed", "Established connections closed"},
    };
    std::lock_guard lock(m_mutex);
    QList<std::pair<QString, std::pair<std::int64_t, QString>>> out;
    for (const auto &[name, description] : known) {
        auto it = m_counters.find(QString::fromLatin1(name));
        const std::uint64_t value = it == m_counters.end() ? 0 : it->second;
        // The counters are unsigned and the result is signed, so a value too large is capped
        // instead of turning negative.
        out.append({QString::fromLatin1(name), {std::int64_t(std::min<std::uint64_t>(value, INT64_MAX)),
                                                QString::fromLatin1(description)}});
    }
    return out;
}

void QuicEndpoint::holdTransmit(bool hold)
{
    // Letting go runs a pass on each connection, as packets held back would otherwise wait for the
    // next event.
    const auto apply = [self = shared_from_this(), hold] {
        self->m_holding = hold;
        if (!hold) {
            for (const auto &conn : self->m_connections)
                conn->afterIo();
        }
    };
    if (IoLoop::instance().isIoThread()) {
        apply();
        return;
    }
    // In force when this returns: a datagram queued next from another thread
    // must not leave with I/O the loop is already doing.
    std::promise<void> applied;
    std::future<void> done = applied.get_future();
    // Capturing by reference works because the wait below keeps these locals alive until the loop
    // has run this.
    IoLoop::instance().post([&] {
        apply();
        applied.set_value();
    });
    done.wait();
}

// Cuts the endpoint off in both directions: sendTo() sends nothing and onReadable() throws away
// what arrives. Unlike holdTransmit() it does not wait until the loop has applied it.
void QuicEndpoint::blackHole(bool on)
{
    IoLoop::instance().post([self = shared_from_this(), on] {
        self->m_blackHoled = on;
        if (!on) {
            for (const auto &conn : self->m_connections)
                conn->afterIo();
        }
    });
}

} // namespace

std::shared_ptr<EndpointCore> EndpointCore::bind(EndpointConfig config)
{
    auto endpoint = std::make_shared<QuicEndpoint>(std::move(config));
    // Separate from the constructor, because open() needs shared_from_this(), which works only
    // once a shared_ptr owns the object. If it throws, the endpoint goes with the sockets bound so
    // far.
    endpoint->open();
    return endpoint;
}

} // namespace nemba::ovri::quic

namespace nemba::ovri::quic {

QString stackVersion()
{
    // Asking for version 0 accepts whatever version of the library is present.
    const ngtcp2_info *info = ngtcp2_version(0);
    return QStringLiteral("ngtcp2 ") + QString::fromLatin1(info ? info->version_str : "unknown");
}

} // namespace nemba::ovri::quic
