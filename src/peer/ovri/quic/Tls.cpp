/*
 * Builds a certificate from an Ed25519 seed, loads it into GnuTLS credentials and starts sessions
 * on them, then reads the peer's key and ALPN back out of a session. TlsIdentity owns the
 * credentials and its sessions share them, so the identity must outlive every session it made.
 * Building the identity reports failure by throwing StackError, while the session functions return
 * null or an empty array. A session from newSession belongs to the caller, who ends it with
 * freeSession.
 */
#include "Tls.h"

#include "foundation/system/Crypto.h"

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>

namespace nemba::ovri::quic {

namespace {

// TLS 1.3 only, with the ciphers QUIC allows and Ed25519 signatures only.
constexpr const char *priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:-SIGN-ALL:+SIGN-EDDSA-ED25519:"
    "%DISABLE_TLS13_COMPAT_MODE";

// A view, not a copy: the bytes must stay alive and unchanged while GnuTLS uses the datum. The
// const_cast is there only because gnutls_datum_t has no const form.
gnutls_datum_t datum(const QByteArray &bytes)
{
    return gnutls_datum_t{reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData())),
                          unsigned(bytes.size())};
}

// GnuTLS reports errors as negative codes, so zero and positive results pass. A failed key import
// throws "key: " followed by the library's error text.
void check(int rv, const char *what)
{
    if (rv < 0)
        throw StackError(QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromUtf8(gnutls_strerror(rv))));
}

// Frees both handles on scope exit, also when check() throws halfway through; the null defaults
// mark what was never created.
struct KeyAndCertificate
{
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    ~KeyAndCertificate()
    {
        if (crt)
            gnutls_x509_crt_deinit(crt);
        if (key)
            gnutls_x509_privkey_deinit(key);
    }
};

void makeKeyAndCertificate(const QByteArray &seed, const QByteArray &publicKey, KeyAndCertificate &out)
{
    check(gnutls_x509_privkey_init(&out.key), "key");
    const gnutls_datum_t x = datum(publicKey);
    const gnutls_datum_t k = datum(seed);
    // An Ed25519 public key is a single value, so there is no y coordinate and null is passed for
    // it.
    check(gnutls_x509_privkey_import_ecc_raw(out.key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k), "key");
    check(gnutls_x509_crt_init(&out.crt), "certificate");
    check(gnutls_x509_crt_set_version(out.crt, 3), "certificate");
    const unsigned char serial[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    check(gnutls_x509_crt_set_serial(out.crt, serial, sizeof serial), "certificate");
    const std::time_t now = std::time(nullptr);
    // Starting one day (86400 s) in the past keeps the certificate valid for a peer whose clock
    // runs somewhat behind.
    check(gnutls_x509_crt_set_activation_time(out.crt, now - 86400), "certificate");
    check(gnutls_x509_crt_set_expiration_time(out.crt, now + 10 * 365 * 86400), "certificate");
    check(gnutls_x509_crt_set_key(out.crt, out.key), "certificate");
    // Signing comes last because the signature covers the version, serial, dates and key set
    // above. Issuer and subject are the same certificate, which makes it self-signed.
    check(gnutls_x509_crt_sign2(out.crt, out.crt, out.key, GNUTLS_DIG_SHA512, 0), "certificate");
}

} // namespace

std::shared_ptr<TlsIdentity> TlsIdentity::make(const QByteArray &seed, const QByteArray &publicKey,
                                               const TestSettings &test)
{
    std::shared_ptr<TlsIdentity> identity(new TlsIdentity());
    check(gnutls_certificate_allocate_credentials(&identity->m_credentials), "credentials");
    // The credentials stay allocated but empty, so sessions can still be created from them.
    if (test.presentNoCertificate)
        return identity;
    KeyAndCertificate own;
    makeKeyAndCertificate(seed, publicKey, own);
    if (test.certificateOfSeed) {
        KeyAndCertificate other;
        const QByteArray otherSeed = *test.certificateOfSeed;
        makeKeyAndCertificate(otherSeed, crypto::ed25519PublicKey(otherSeed), other);
        // Must come before the key is set: GnuTLS otherwise compares key and certificate and
        // rejects this deliberate mismatch.
        gnutls_certificate_set_flags(identity->m_credentials, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
        check(gnutls_certificate_set_x509_key(identity->m_credentials, &other.crt, 1, own.key), "credentials");
        return identity;
    }
    check(gnutls_certificate_set_x509_key(identity->m_credentials, &own.crt, 1, own.key), "credentials");
    return identity;
}

TlsIdentity::~TlsIdentity()
{
    if (m_credentials)
        gnutls_certificate_free_credentials(m_credentials);
}

// Each setup step runs only if the one before it succeeded; on failure the half-built session is
// freed here and the caller gets null. With an empty ALPN list no ALPN is configured, so the
// mandatory flag applies only when at least one is given.
gnutls_session_int *TlsIdentity::newSession(bool server, const QList<QByteArray> &alpns) const
{
    gnutls_session_t session = nullptr;
    const unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS;
    if (gnutls_init(&session, flags) < 0)
        return nullptr;
    bool ok = gnutls_priority_set_direct(session, priorities, nullptr) >= 0
        && gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, m_credentials) >= 0;
    if (ok && !alpns.isEmpty()) {
        std::vector<gnutls_datum_t> protocols;
        protocols.reserve(alpns.size());
        for (const QByteArray &alpn : alpns)
            protocols.push_back(datum(alpn));
        ok = gnutls_alpn_set_protocols(session, protocols.data(), unsigned(protocols.size()),
                                       GNUTLS_ALPN_MANDATORY)
            >= 0;
    }
    if (!ok) {
        gnutls_deinit(session);
        return nullptr;
    }
    // Without this a server would not ask for a certificate, and peerPublicKey would have nothing
    // to read on that side.
    if (server)
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
    return session;
}

QByteArray peerPublicKey(gnutls_session_int *session)
{
    unsigned count = 0;
    const gnutls_datum_t *certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count == 0)
        return {};
    gnutls_x509_crt_t crt = nullptr;
    gnutls_pubkey_t key = nullptr;
    QByteArray result;
    // The first certificate in the list is the peer's own. The chain stops at the first failure,
    // leaving later handles null for the cleanup below.
    if (gnutls_x509_crt_init(&crt) >= 0 && gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0
        && gnutls_pubkey_init(&key) >= 0 && gnutls_pubkey_import_x509(key, crt, 0) >= 0) {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{};
        gnutls_datum_t y{};
        if (gnutls_pubkey_export_ecc_raw(key, &curve, &x, &y) >= 0) {
            // Another curve or length leaves the result empty, which callers see just like a
            // missing certificate.
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32)
                result = QByteArray(reinterpret_cast<const char *>(x.data), int(x.size));
            // The export allocates these buffers for the caller, so they are freed whether or not
            // the key was accepted.
            gnutls_free(x.data);
            gnutls_free(y.data);
        }
    }
    if (key)
        gnutls_pubkey_deinit(key);
    if (crt)
        gnutls_x509_crt_deinit(crt);
    return result;
}

QByteArray selectedAlpn(gnutls_session_int *session)
{
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(session, &alpn) < 0)
        return {};
    // Copies the name, since the datum points into memory the session owns.
    return QByteArray(reinterpret_cast<const char *>(alpn.data), int(alpn.size));
}

void freeSession(gnutls_session_int *session)
{
    if (session)
        gnutls_deinit(session);
}

} // namespace nemba::ovri::quic
