#pragma once

#include "RemoteStream.h"

#include "foundation/system/NembaError.h"

#include <memory>

namespace nemba {

// Exact reads over a stream that delivers bytes in pieces of any size. Bytes
// beyond a read stay buffered for the next one. One consumer at a time.
class StreamReader
{
public:
    // The stream ended before a read could be satisfied.
    class Underflow final : public NembaError
    {
    public:
        [[nodiscard]] QString description() const override;
    };

    // The most one stream read asks for.
    static constexpr qint64 chunkSize = 65'536;

    explicit StreamReader(std::shared_ptr<RemoteStream> stream);

    // Exactly `count` bytes. A stream error passes unchanged and the buffer
    // keeps what it held; an early end fails with Underflow.
    [[nodiscard]] QCoro::Task<QByteArray> read(qint64 count, CancellationToken token = {});
    // The first `count` buffered bytes, removed from the buffer; the caller
    // knows they are there (fewer gives what there is).
    [[nodiscard]] QByteArray take(qint64 count);
    [[nodiscard]] qint64 buffered() const { return m_buffer.size(); }

private:
    std::shared_ptr<RemoteStream> m_stream;
    QByteArray m_buffer;
};

} // namespace nemba
