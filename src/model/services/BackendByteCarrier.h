#pragma once

#include "foundation/async/Channel.h"

#include <QByteArray>

#include <QCoro/QCoroTask>

namespace nemba {

// Bytes to and from a local agent's standard streams. The line-based
// connections talk through this, so they neither know nor care how the
// process is run; it knows nothing of lines or frames.
class BackendByteCarrier
{
public:
    virtual ~BackendByteCarrier() = default;
    BackendByteCarrier(const BackendByteCarrier &) = delete;
    BackendByteCarrier &operator=(const BackendByteCarrier &) = delete;

    // The chunks of standard output, for one consumer. The first call launches;
    // every call returns the same stream. It finishes cleanly when the process
    // ended well or was shut down, otherwise with the reason. Never throws.
    [[nodiscard]] virtual Channel<QByteArray> start() = 0;

    // Writes `bytes` to standard input, after every earlier write and never
    // interleaved with another; ends once all of them are written.
    [[nodiscard]] virtual QCoro::Task<> send(QByteArray bytes) = 0;

    // Stops the process; ends once the output stream has ended. Idempotent,
    // never throws.
    [[nodiscard]] virtual QCoro::Task<> shutdown() = 0;

protected:
    BackendByteCarrier() = default;
};

} // namespace nemba
