#pragma once

namespace nemba {

// A carrier of the Responses operations (direct HTTPS, a peer connection to a
// paired computer, or in-process to this computer's own agent host), seen only
// by its identity. The operations themselves belong to the Responses client,
// whose ResponsesTransportHandle derives from this.
class ResponsesTransportHandle
{
public:
    virtual ~ResponsesTransportHandle() = default;

protected:
    ResponsesTransportHandle() = default;
    ResponsesTransportHandle(const ResponsesTransportHandle &) = delete;
    ResponsesTransportHandle &operator=(const ResponsesTransportHandle &) = delete;
};

} // namespace nemba
