#pragma once

#include "CallbackTraits.h"

#include "foundation/async/AsyncToolkit.h"

#include <QCoro/QCoroTask>

namespace nemba::ovri {

namespace detail {

// Makes `token` what currentCallToken() answers while it lives.
class CallTokenScope
{
public:
    explicit CallTokenScope(CancellationToken token);
    ~CallTokenScope();
    CallTokenScope(const CallTokenScope &) = delete;
    CallTokenScope &operator=(const CallTokenScope &) = delete;

private:
    CancellationToken m_previous;
};

} // namespace detail

// Calls into the host as a task of its own, on this thread: CallbackError
// when the call fails in any way; CancellationError, at once, when `token` is
// cancelled first. The call is then abandoned: its token (currentCallToken)
// is cancelled and its outcome ignored.
template<typename Call>
QCoro::Task<> callHost(Call call, CancellationToken token)
{
    auto invocation = startTask(
        [call = std::move(call)](CancellationToken callToken) -> QCoro::Task<> {
            QCoro::Task<> running = [&] {
                detail::CallTokenScope scope(callToken);
                return guardedCallback(call);
            }();
            co_await std::move(running);
        },
        token);
    co_await untilCancelled(invocation.result(), token);
}

} // namespace nemba::ovri
