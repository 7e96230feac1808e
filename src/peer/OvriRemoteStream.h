#pragma once

#include "peer/RemoteStream.h"

#include <memory>

namespace nemba {

namespace ovri {
class BiStream;
class RecvStream;
class SendStream;
} // namespace ovri

// A bidirectional peer stream as the Responses exchange uses it, on both ends
// of a relayed operation. A cancelled wait ends at once; the peer operation
// under it runs on and its outcome is dropped.
class OvriRemoteStream final : public RemoteStream
{
public:
    explicit OvriRemoteStream(const ovri::BiStream &stream);

    [[nodiscard]] QCoro::Task<> write(QByteArray data, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> finish() override;
    [[nodiscard]] QCoro::Task<QByteArray> read(qint64 maxLength, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> cancel() override;

private:
    const std::shared_ptr<ovri::SendStream> m_send;
    const std::shared_ptr<ovri::RecvStream> m_recv;
};

} // namespace nemba
