#pragma once

#include "peer/RemoteStream.h"

#include <exception>
#include <functional>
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
    // Why the peer reset a stream: the error to end the read with instead, or none.
    struct ResetReason
    {
        std::exception_ptr error;
    };
    using ResetExplainer = std::function<QCoro::Task<ResetReason>()>;

    // With `link`, a read or write that fails because the link itself closed
    // ends with ComputerUnreachableError; with `explainReset`, a read the
    // peer ended by resetting the stream ends with what it finds.
    explicit OvriRemoteStream(const ovri::BiStream &stream, std::shared_ptr<ovri::Connection> link = {},
                              ResetExplainer explainReset = {});

    [[nodiscard]] QCoro::Task<> write(QByteArray data, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> finish() override;
    [[nodiscard]] QCoro::Task<QByteArray> read(qint64 maxLength, CancellationToken token = {}) override;
    [[nodiscard]] QCoro::Task<> cancel() override;

private:
    // Throws what m_explainReset finds when the peer reset or stopped the stream.
    [[nodiscard]] QCoro::Task<> explainReset(std::exception_ptr failure, CancellationToken token) const;
    // Rethrows `failure`, as ComputerUnreachableError when the link is gone.
    [[noreturn]] void rethrow(std::exception_ptr failure) const;

    const std::shared_ptr<ovri::SendStream> m_send;
    const std::shared_ptr<ovri::RecvStream> m_recv;
    const std::shared_ptr<ovri::Connection> m_link;
    const ResetExplainer m_explainReset;
};

} // namespace nemba
