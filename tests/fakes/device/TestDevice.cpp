#include "TestDevice.h"

#include "EndpointBuilder.h"
#include "SecretKey.h"
#include "NembaWire.h"
#include "OvriError.h"
#include "PairingProof.h"
#include "RecvStream.h"
#include "SendStream.h"

#include "peer/JSONFraming.h"

namespace nemba::test {

namespace {

class LoopbackPreset final : public ovri::Preset
{
public:
    void apply(std::shared_ptr<ovri::EndpointBuilder> builder) override { builder->apply_minimal(); }
};

} // namespace

void tuneForLoopback(ovri::EndpointOptions &options)
{
    options.preset = std::make_shared<LoopbackPreset>();
    options.bind_addr = QStringLiteral("127.0.0.1:0");
}

TestDevice::TestDevice(std::optional<QByteArray> secretKey)
    : m_secretKey(secretKey ? *secretKey : ovri::SecretKey::generate().to_bytes())
{
}

TestDevice::~TestDevice()
{
    if (m_connection)
        m_connection->close(0, QByteArray());
}

QByteArray TestDevice::nodeID() const
{
    return ovri::SecretKey::from_bytes(m_secretKey).public_().to_bytes();
}

QCoro::Task<> TestDevice::connect(ovri::EndpointAddr gateway, QByteArray alpn)
{
    if (!m_endpoint) {
        ovri::EndpointOptions options;
        tuneForLoopback(options);
        options.bind_addr = m_bindAddress;
        options.secret_key = m_secretKey;
        options.alpns = QList<QByteArray>{};
        m_endpoint = co_await ovri::Endpoint::bind(options);
    }
    const QByteArray asked = alpn.isEmpty() ? NembaWire::gatewayAlpn() : alpn;
    m_connection = co_await m_endpoint->connect(gateway, asked);
}

QCoro::Task<std::shared_ptr<ovri::BiStream>> TestDevice::open(QByteArray bytes, bool finish)
{
    auto stream = co_await m_connection->open_bi();
    const auto send = stream->send();
    if (!bytes.isEmpty())
        co_await send->write_all(bytes);
    if (finish)
        co_await send->finish();
    co_return stream;
}

QCoro::Task<StreamAnswer> TestDevice::readAnswer(std::shared_ptr<ovri::BiStream> stream)
{
    StreamAnswer answer;
    const auto recv = stream->recv();
    try {
        while (true) {
            const QByteArray chunk = co_await recv->read(65'536);
            if (chunk.isEmpty()) {
                answer.finished = true;
                break;
            }
            answer.bytes.append(chunk);
        }
    } catch (const ovri::OvriError &) {
        answer.finished = false;
    }
    co_return answer;
}

QCoro::Task<StreamAnswer> TestDevice::request(QByteArray bytes)
{
    auto stream = co_await open(std::move(bytes));
    co_return co_await readAnswer(stream);
}

QCoro::Task<QString> TestDevice::closed()
{
    co_return co_await m_connection->closed();
}

QByteArray TestDevice::header(const QByteArray &proof, std::uint8_t type, const std::optional<QByteArray> &descriptor,
                              std::optional<quint32> announcedLength)
{
    QByteArray bytes = proof;
    bytes.append(char(type));
    if (descriptor) {
        const QByteArray framed = JSONFraming::prefixLength(*descriptor, 4);
        if (announcedLength) {
            const quint32 length = *announcedLength;
            bytes.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
            bytes.append(*descriptor);
        } else {
            bytes.append(framed);
        }
    }
    return bytes;
}

QByteArray TestDevice::proofFor(const QByteArray &secret, const QByteArray &gatewayID) const
{
    return pairingProof(secret, gatewayID, nodeID());
}

} // namespace nemba::test
