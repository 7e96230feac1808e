#pragma once

#include "RemoteStream.h"

#include <QString>

#include <memory>

namespace nemba {

// The connection to one paired computer's gateway, as the managed transport
// uses it: a new stream to an agent's Responses service, over the live
// connection (dialled when there is none, redialled once after a failure).
class ResponsesStreamOpening
{
public:
    virtual ~ResponsesStreamOpening() = default;

    // The stream, its header already written; fails with the connection's own
    // error, or CancellationError once `token` is cancelled.
    [[nodiscard]] virtual QCoro::Task<std::shared_ptr<RemoteStream>> openResponsesStream(QString agentID,
                                                                                         CancellationToken token) = 0;

protected:
    ResponsesStreamOpening() = default;
    ResponsesStreamOpening(const ResponsesStreamOpening &) = delete;
    ResponsesStreamOpening &operator=(const ResponsesStreamOpening &) = delete;
};

} // namespace nemba
