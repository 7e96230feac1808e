#pragma once

namespace nemba {

// The Responses operations over one carrier: direct HTTPS, a peer connection to
// a paired computer, or in-process to this computer's own agent host. The
// operations themselves belong to the Responses client.
class ResponsesTransport
{
public:
    virtual ~ResponsesTransport() = default;

protected:
    ResponsesTransport() = default;
    ResponsesTransport(const ResponsesTransport &) = delete;
    ResponsesTransport &operator=(const ResponsesTransport &) = delete;
};

} // namespace nemba
