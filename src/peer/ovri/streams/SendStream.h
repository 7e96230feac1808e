#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace nemba::ovri {

namespace quic {
struct StreamHalf;
}

// The outgoing half of a QUIC stream.
class SendStream : public std::enable_shared_from_this<SendStream>
{
public:
    explicit SendStream(std::shared_ptr<quic::StreamHalf> half);

    // Every operation waits for the half's lock; one that waits for the peer
    // or for room keeps it. Failures are OvriError Stream, Closed or InvalidInput.
    [[nodiscard]] QCoro::Task<> finish();
    [[nodiscard]] QCoro::Task<QString> id();
    [[nodiscard]] QCoro::Task<std::int32_t> priority();
    [[nodiscard]] QCoro::Task<> reset(std::uint64_t error_code);
    [[nodiscard]] QCoro::Task<> set_priority(std::int32_t p);
    [[nodiscard]] QCoro::Task<std::optional<std::uint64_t>> stopped();
    // How many leading bytes of buf the stream took: at least 1 unless buf is empty.
    [[nodiscard]] QCoro::Task<std::uint64_t> write(QByteArray buf);
    [[nodiscard]] QCoro::Task<> write_all(QByteArray buf);

private:
    std::shared_ptr<quic::StreamHalf> m_half;
};

} // namespace nemba::ovri
