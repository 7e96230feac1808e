#pragma once

#include "peer/RemoteStream.h"
#include "peer/ResponsesOperation.h"
#include "transport/ResponsesTransport.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class StreamReader;

// The Responses operations a paired device runs through this computer's
// gateway: one operation per stream, after the stream header. The stream
// carries the agent's id (one length byte, then UTF-8), one header frame and,
// for an upload, the file's bytes; replies go back as frames (a download's
// bytes follow its "file" reply raw).
namespace RelayedOperations {

// The largest upload taken and the largest download sent.
inline constexpr qint64 fileLimit = 104'857'600;
// The largest piece of a download written at once.
inline constexpr qint64 downloadPiece = 65'536;
// The routine runs listed when the device names no usable limit.
inline constexpr qint64 defaultRunLimit = 50;

// The code and message of an error reply.
struct ErrorFields
{
    QString code;
    QString message;
    friend bool operator==(const ErrorFields &, const ErrorFields &) = default;
};

// How a failure reaches the device.
[[nodiscard]] ErrorFields errorReplyFields(std::exception_ptr error);

// The agent's transport on this computer, for the device that owns the stream.
using TransportForAgent = std::function<std::shared_ptr<ResponsesTransport>(const QString &agentID)>;

// Serves one admitted stream to its end: replies, or one error reply, then
// finishes the sending side. Never fails.
[[nodiscard]] QCoro::Task<> serveResponsesStream(std::shared_ptr<RemoteStream> stream,
                                                 TransportForAgent transportFor);

// Checks the header for its operation, runs it on `transport` and writes the
// success replies. `reader` read the header and may hold bytes beyond it.
[[nodiscard]] QCoro::Task<> executeResponsesOperation(ResponsesOperationHeader header, ResponsesTransport &transport,
                                                      QString agentID, std::shared_ptr<RemoteStream> stream,
                                                      StreamReader &reader);

// The value, or ("nemba:invalid_operation", "The <label> is missing.").
// Only presence counts: an empty text passes.
template<typename T>
[[nodiscard]] T requireField(const std::optional<T> &value, const QString &label)
{
    if (!value)
        throw ResponsesTransportError(QStringLiteral("nemba:invalid_operation"),
                                      QStringLiteral("The ") + label + QStringLiteral(" is missing."));
    return *value;
}

} // namespace RelayedOperations

} // namespace nemba
