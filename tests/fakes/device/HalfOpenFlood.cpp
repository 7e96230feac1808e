#include "HalfOpenFlood.h"

#include "SecretKey.h"
#include "quic/Tls.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace nemba::test {

namespace {

ngtcp2_tstamp nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ngtcp2_tstamp(ts.tv_sec) * 1000000000ULL + ngtcp2_tstamp(ts.tv_nsec);
}

void fillRandom(std::uint8_t *dest, std::size_t len, const ngtcp2_rand_ctx * = nullptr)
{
    gnutls_rnd(GNUTLS_RND_NONCE, dest, len);
}

ngtcp2_cid randomCid()
{
    ngtcp2_cid cid{};
    cid.datalen = 18;
    fillRandom(cid.data, cid.datalen);
    return cid;
}

int newConnectionId(ngtcp2_conn *, ngtcp2_cid *cid, std::uint8_t *token, std::size_t len, void *)
{
    cid->datalen = len;
    fillRandom(cid->data, len);
    fillRandom(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
}

ngtcp2_conn *connOf(ngtcp2_crypto_conn_ref *ref)
{
    return *static_cast<ngtcp2_conn **>(ref->user_data);
}

// "10.68.0.1:4433"; IPv4 only.
sockaddr_in parseIpv4(const QString &text)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const QByteArray host = (colon < 0 ? text : text.left(colon)).toLatin1();
    if (inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + text.toStdString());
    address.sin_port = htons(colon < 0 ? 0 : text.mid(colon + 1).toUShort());
    return address;
}

// The first datagram of a client's handshake from `local` to `remote`.
QByteArray initialPacket(const ovri::quic::TlsIdentity &identity, const QByteArray &alpn, const sockaddr_in &local,
                         const sockaddr_in &remote)
{
    ngtcp2_callbacks callbacks{};
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
    callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
    callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.update_key = ngtcp2_crypto_update_key_cb;
    callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    callbacks.rand = fillRandom;
    callbacks.get_new_connection_id = newConnectionId;

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = nowNs();
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = 100;
    params.initial_max_data = 1 << 20;

    ngtcp2_path path{};
    path.local.addr = const_cast<sockaddr *>(reinterpret_cast<const sockaddr *>(&local));
    path.local.addrlen = sizeof local;
    path.remote.addr = const_cast<sockaddr *>(reinterpret_cast<const sockaddr *>(&remote));
    path.remote.addrlen = sizeof remote;
    const ngtcp2_cid dcid = randomCid();
    const ngtcp2_cid scid = randomCid();
    ngtcp2_conn *conn = nullptr;
    if (ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                               nullptr, nullptr)
        != 0)
        return {};
    gnutls_session_int *session = identity.newSession(false, {alpn});
    ngtcp2_crypto_conn_ref ref{connOf, &conn};
    QByteArray packet;
    if (session && ngtcp2_crypto_gnutls_configure_client_session(session) == 0) {
        gnutls_session_set_ptr(session, &ref);
        ngtcp2_conn_set_tls_native_handle(conn, session);
        packet.resize(NGTCP2_MAX_UDP_PAYLOAD_SIZE);
        const ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn, nullptr, nullptr, reinterpret_cast<std::uint8_t *>(packet.data()),
                                                     std::size_t(packet.size()), nowNs());
        packet.resize(n > 0 ? qsizetype(n) : 0);
    }
    ngtcp2_conn_del(conn);
    ovri::quic::freeSession(session);
    return packet;
}

} // namespace

HalfOpenFlood::HalfOpenFlood(const QStringList &sources, const QString &target, QByteArray alpn, int count,
                             int perSecond)
    : m_target(target)
    , m_alpn(std::move(alpn))
{
    for (const QString &source : sources) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in local = parseIpv4(source);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot bind a flood socket to " + source.toStdString());
        }
        m_sockets.push_back(fd);
    }
    m_thread = std::thread([this, count, perSecond] { run(count, perSecond); });
}

HalfOpenFlood::~HalfOpenFlood()
{
    m_thread.join();
    for (int fd : m_sockets)
        ::close(fd);
}

void HalfOpenFlood::run(int count, int perSecond)
{
    const QByteArray seed = ovri::SecretKey::generate().to_bytes();
    const auto identity
        = ovri::quic::TlsIdentity::make(seed, ovri::SecretKey::from_bytes(seed).public_().to_bytes(), {});
    const sockaddr_in remote = parseIpv4(m_target);
    std::vector<sockaddr_in> locals;
    for (int fd : m_sockets) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        locals.push_back(local);
    }
    // A hundred bursts a second, each on time however long the last took.
    constexpr int burstsPerSecond = 100;
    const int perBurst = std::max(1, perSecond / burstsPerSecond);
    auto next = std::chrono::steady_clock::now();
    while (m_report.sent < count) {
        for (int i = 0; i < perBurst && m_report.sent < count; ++i) {
            const std::size_t source = std::size_t(m_report.sent) % m_sockets.size();
            const QByteArray packet = initialPacket(*identity, m_alpn, locals[source], remote);
            if (!packet.isEmpty())
                ::sendto(m_sockets[source], packet.constData(), std::size_t(packet.size()), 0,
                         reinterpret_cast<const sockaddr *>(&remote), sizeof remote);
            ++m_report.sent;
        }
        drain();
        next += std::chrono::milliseconds(1000 / burstsPerSecond);
        std::this_thread::sleep_until(next);
    }
    // The answers to the last Initials.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    drain();
    m_finished = true;
}

void HalfOpenFlood::drain()
{
    char buffer[65536];
    for (int fd : m_sockets) {
        while (true) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            ++m_report.received;
            // A long header of type Retry (version 1).
            const auto first = static_cast<unsigned char>(buffer[0]);
            if (n > 5 && (first & 0x80) && ((first >> 4) & 0x3) == 3 && buffer[1] == 0 && buffer[2] == 0
                && buffer[3] == 0 && buffer[4] == 1)
                ++m_report.retries;
        }
    }
}

} // namespace nemba::test
