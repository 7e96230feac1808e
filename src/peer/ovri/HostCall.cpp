#include "HostCall.h"

namespace nemba::ovri {

namespace {

thread_local CancellationToken startingCall;

} // namespace

CancellationToken currentCallToken()
{
    return startingCall;
}

namespace detail {

CallTokenScope::CallTokenScope(CancellationToken token)
    : m_previous(std::exchange(startingCall, std::move(token)))
{
}

CallTokenScope::~CallTokenScope()
{
    startingCall = std::move(m_previous);
}

} // namespace detail

} // namespace nemba::ovri
