#pragma once

#include "foundation/async/CancellationToken.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

namespace nemba {

// One bidirectional peer stream: bytes out, bytes in. Each side serves one
// operation at a time. Waits end with CancellationError once their token is
// cancelled.
class RemoteStream
{
public:
    virtual ~RemoteStream() = default;

    // Writes all of `data`, or fails with the stream's error.
    [[nodiscard]] virtual QCoro::Task<> write(QByteArray data, CancellationToken token = {}) = 0;
    // Tells the peer that nothing more will be sent.
    [[nodiscard]] virtual QCoro::Task<> finish() = 0;
    // At most `maxLength` bytes as they arrive; empty once the peer has finished.
    [[nodiscard]] virtual QCoro::Task<QByteArray> read(qint64 maxLength, CancellationToken token = {}) = 0;
    // Abandons the stream: resets the sending side, then stops the receiving
    // side, both with code 0, whatever either does. Never fails.
    [[nodiscard]] virtual QCoro::Task<> cancel() = 0;

protected:
    RemoteStream() = default;
    RemoteStream(const RemoteStream &) = delete;
    RemoteStream &operator=(const RemoteStream &) = delete;
};

} // namespace nemba
