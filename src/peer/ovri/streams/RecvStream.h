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

// The incoming half of a QUIC stream.
class RecvStream : public std::enable_shared_from_this<RecvStream>
{
public:
    explicit RecvStream(std::shared_ptr<quic::StreamHalf> half);

    // Every operation waits for the half's lock; one that waits for the peer
    // keeps it. Failures are OvriError Stream, Closed or InvalidInput.
    [[nodiscard]] QCoro::Task<std::uint64_t> bytes_read();
    [[nodiscard]] QCoro::Task<QString> id();
    // The next 1 to size_limit bytes; empty at the end of the stream.
    [[nodiscard]] QCoro::Task<QByteArray> read(std::uint32_t size_limit);
    [[nodiscard]] QCoro::Task<QByteArray> read_exact(std::uint32_t size);
    [[nodiscard]] QCoro::Task<QByteArray> read_to_end(std::uint32_t size_limit);
    [[nodiscard]] QCoro::Task<std::optional<std::uint64_t>> received_reset();
    [[nodiscard]] QCoro::Task<> stop(std::uint64_t error_code);

private:
    std::shared_ptr<quic::StreamHalf> m_half;
};

} // namespace nemba::ovri
