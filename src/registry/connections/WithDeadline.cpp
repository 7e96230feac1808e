#include "WithDeadline.h"

namespace nemba {

QCoro::Task<bool> waitUntil(Instant deadline, AsyncResult<void> finished, std::shared_ptr<DeadlineClock> clock,
                            CancellationToken token)
{
    const AsyncResult<bool> first;
    // Cancelling the caller cancels the sleep, which then answers false.
    const CancellationToken children = token.child();
    // Named before use: GCC 12 mishandles temporaries in coroutine bodies.
    auto awaitFinish = [finished, first](CancellationToken) -> QCoro::Task<> {
        co_await finished;
        first.resolve(true);
    };
    auto awaitDeadline = [clock = std::move(clock), deadline, first](CancellationToken sleepToken) -> QCoro::Task<> {
        try {
            co_await clock->sleep(deadline, sleepToken);
        } catch (...) {
            // A cancelled sleep counts as elapsed.
        }
        first.resolve(false);
    };
    startTask(std::move(awaitFinish));
    startTask(std::move(awaitDeadline), children);
    const bool result = co_await first;
    children.cancel();
    co_return result;
}

} // namespace nemba
