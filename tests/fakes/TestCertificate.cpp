#include "TestCertificate.h"

#include <QSslConfiguration>
#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace nemba::test {

namespace {

template<auto Free>
struct Deleter
{
    template<typename T>
    void operator()(T *pointer) const
    {
        Free(pointer);
    }
};

using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void require(bool ok, const char *step)
{
    if (!ok)
        qFatal("making the test certificate failed at %s", step);
}

void addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr, value);
    require(X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

QByteArray pem(const std::function<int(BIO *)> &write)
{
    const BioPointer bio(BIO_new(BIO_s_mem()));
    require(bio && write(bio.get()) == 1, "PEM");
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, length);
}

TestCertificate makeLoopbackCertificate()
{
    const KeyPointer key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    const CertificatePointer certificate(X509_new());
    X509 *x509 = certificate.get();
    require(X509_set_version(x509, X509_VERSION_3) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(x509), 1) == 1, "serial");
    require(X509_gmtime_adj(X509_getm_notBefore(x509), -3600) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(x509), 2 * 24 * 3600) != nullptr, "not after");
    require(X509_set_pubkey(x509, key.get()) == 1, "public key");
    X509_NAME *name = X509_get_subject_name(x509);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0) == 1,
            "name");
    require(X509_set_issuer_name(x509, name) == 1, "issuer");
    // Its own authority, so trusting it is all a client needs.
    addExtension(x509, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x509, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(x509, NID_ext_key_usage, "serverAuth");
    addExtension(x509, NID_subject_key_identifier, "hash");
    addExtension(x509, NID_subject_alt_name, "IP:127.0.0.1");
    require(X509_sign(x509, key.get(), EVP_sha256()) > 0, "signature");

    TestCertificate result;
    result.certificate = QSslCertificate(pem([&](BIO *bio) { return PEM_write_bio_X509(bio, x509); }), QSsl::Pem);
    result.key = QSslKey(pem([&](BIO *bio) {
                             return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                         }),
                         QSsl::Ec, QSsl::Pem);
    require(!result.certificate.isNull() && !result.key.isNull(), "Qt import");
    return result;
}

} // namespace

const TestCertificate &TestCertificate::loopback()
{
    static const TestCertificate certificate = makeLoopbackCertificate();
    return certificate;
}

void TestCertificate::trustLoopback()
{
    static const bool trusted = [] {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(loopback().certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return true;
    }();
    Q_UNUSED(trusted);
}

} // namespace nemba::test
