#pragma once

#include "peer/RemoteStream.h"

#include <memory>

namespace nemba {

namespace ovri {
class BiStream;
class Connection;
class RecvStream;
class SendStream;
} // namespace ovri

// A bidirectional peer stream as the Responses exchange uses it, on both ends
// of a relayed operation. A cancelled wait ends at once; the peer operation
// under it runs on and its outcome is dropped.
class OvriRemoteStream final : public RemoteStream
{
public:
    // With `link`, a read or write that fails because the link itself closed
    // ends with ComputerUnreachableError.
    explicit OvriRemoteStream(const ovri::BiStream &stream, std::shared_ptr<ovri::Connection> link = {});

    [[nodiscard]] QCoro::Task<> write(QByteArray data, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> finish() override;
    [[nodiscard]] QCoro::Task<QByteArray> read(qint64 maxLength, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> cancel() override;

private:
    // Rethrows `failure`, as ComputerUnreachableError when the link is gone.
    [[noreturn]] void rethrow(std::exception_ptr failure) const;

    const std::shared_ptr<ovri::SendStream> m_send;
    const std::shared_ptr<ovri::RecvStream> m_recv;
    const std::shared_ptr<ovri::Connection> m_link;
};

} // namespace nemba
