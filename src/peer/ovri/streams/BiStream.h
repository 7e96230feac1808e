#pragma once

#include <memory>

namespace nemba::ovri {

class RecvStream;
class SendStream;

namespace quic {
struct StreamHalf;
}

// A bidirectional QUIC stream pair.
class BiStream
{
public:
    BiStream(std::shared_ptr<quic::StreamHalf> send, std::shared_ptr<quic::StreamHalf> recv);

    // New objects for the same halves: what one reads, the other does not see.
    [[nodiscard]] std::shared_ptr<RecvStream> recv() const;
    [[nodiscard]] std::shared_ptr<SendStream> send() const;

private:
    std::shared_ptr<quic::StreamHalf> m_send;
    std::shared_ptr<quic::StreamHalf> m_recv;
};

} // namespace nemba::ovri
