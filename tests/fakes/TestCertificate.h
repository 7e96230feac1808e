#pragma once

#include <QSslCertificate>
#include <QSslKey>

namespace nemba::test {

// A self-signed certificate for 127.0.0.1 (subject alternative name and
// common name), made once per process with a fresh P-256 key.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    [[nodiscard]] static const TestCertificate &loopback();

    // Adds the loopback certificate to the process's default TLS configuration,
    // so ordinary clients verify the fake HTTPS server like any other server.
    // Idempotent.
    static void trustLoopback();
};

} // namespace nemba::test
