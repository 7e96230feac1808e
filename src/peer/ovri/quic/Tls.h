#pragma once

#include "QuicCore.h"

#include <QByteArray>
#include <QList>

#include <memory>

struct gnutls_certificate_credentials_st;
struct gnutls_session_int;

namespace nemba::ovri::quic {

// An endpoint's TLS identity: a self-signed certificate over its Ed25519 key.
// Identity is the key, so the certificate's own fields mean nothing; TLS 1.3's
// CertificateVerify proves the peer holds the key it presents.
class TlsIdentity
{
public:
    // Throws StackError when GnuTLS refuses the key.
    [[nodiscard]] static std::shared_ptr<TlsIdentity> make(const QByteArray &seed, const QByteArray &publicKey,
                                                          const TestSettings &test);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;

    // A session for one connection: TLS 1.3, Ed25519 only, no tickets, the
    // ALPNs mandatory, a certificate required from the client. Null when
    // GnuTLS fails.
    [[nodiscard]] gnutls_session_int *newSession(bool server, const QList<QByteArray> &alpns) const;

private:
    TlsIdentity() = default;
    gnutls_certificate_credentials_st *m_credentials = nullptr;
};

// The peer's 32-byte Ed25519 key from the certificate it presented; empty
// when it presented none or another kind of key.
[[nodiscard]] QByteArray peerPublicKey(gnutls_session_int *session);
// The negotiated ALPN, empty while none is agreed.
[[nodiscard]] QByteArray selectedAlpn(gnutls_session_int *session);
void freeSession(gnutls_session_int *session);

} // namespace nemba::ovri::quic
