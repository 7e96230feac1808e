#pragma once

#include "BiStream.h"
#include "Connection.h"
#include "Endpoint.h"
#include "EndpointAddr.h"
#include "EndpointOptions.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace nemba::test {

// Binds an endpoint on loopback with the library's minimal preset (no relay,
// no discovery): for a gateway under test and for the devices that dial it.
void tuneForLoopback(ovri::EndpointOptions &options);

// What a device read back on one stream.
struct StreamAnswer
{
    QByteArray bytes;
    // The gateway finished its side; false when it reset the stream (or the
    // connection ended) instead.
    bool finished = false;
};

// A device as a test scripts it: its own key, the ALPN it asks for, raw
// header bytes, and whatever comes back.
class TestDevice
{
public:
    // A fresh key unless one is given.
    explicit TestDevice(std::optional<QByteArray> secretKey = std::nullopt);
    ~TestDevice();

    TestDevice(const TestDevice &) = delete;
    TestDevice &operator=(const TestDevice &) = delete;

    // Where the device binds when it first dials: "127.0.0.1:0" unless set.
    void bindTo(QString address) { m_bindAddress = std::move(address); }

    // Known before the device dials, so a test can seed it as paired.
    [[nodiscard]] QByteArray nodeID() const;
    [[nodiscard]] const std::shared_ptr<ovri::Connection> &connection() const { return m_connection; }

    // Dials the gateway; the gateway ALPN when none is given.
    [[nodiscard]] QCoro::Task<> connect(ovri::EndpointAddr gateway, QByteArray alpn = {});
    // Opens a stream and writes `bytes`, then finishes the send half unless told not to.
    [[nodiscard]] QCoro::Task<std::shared_ptr<ovri::BiStream>> open(QByteArray bytes, bool finish = true);
    // Everything the gateway writes until it finishes or resets the stream.
    [[nodiscard]] static QCoro::Task<StreamAnswer> readAnswer(std::shared_ptr<ovri::BiStream> stream);
    // open() and readAnswer() in one.
    [[nodiscard]] QCoro::Task<StreamAnswer> request(QByteArray bytes);
    // Waits until the gateway closes the connection; its reason text.
    [[nodiscard]] QCoro::Task<QString> closed();

    // A stream header: the proof, the type byte and, when given, the
    // descriptor with its 4-byte length (which `announcedLength` overrides).
    [[nodiscard]] static QByteArray header(const QByteArray &proof, std::uint8_t type,
                                           const std::optional<QByteArray> &descriptor = std::nullopt,
                                           std::optional<quint32> announcedLength = std::nullopt);
    // The proof for a pairing secret and gateway, from this device.
    [[nodiscard]] QByteArray proofFor(const QByteArray &secret, const QByteArray &gatewayID) const;

private:
    std::shared_ptr<ovri::Endpoint> m_endpoint;
    std::shared_ptr<ovri::Connection> m_connection;
    QByteArray m_secretKey;
    QString m_bindAddress = QStringLiteral("127.0.0.1:0");
};

} // namespace nemba::test
