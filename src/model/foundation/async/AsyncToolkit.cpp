/*
 * Builds waits from one-shot results: a timer, a cancellation or a queued call settles the result,
 * which lets the waiting coroutine go on.
 */
#include "AsyncToolkit.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nemba {

QCoro::Task<> sleepUntil(Clock &clock, Instant deadline, CancellationToken token)
{
    token.throwIfCancelled();
    if (clock.now() >= deadline)
        co_return;

    AsyncResult<void> woken;
    const TimerId timer = clock.schedule(deadline, [woken] { woken.resolve(); });
    // Whichever of timer and cancellation settles the result first wins. If the token was
    // cancelled after the check at the top, this callback runs at once and the await below throws.
    const auto registration = token.onCancel([woken, &clock, timer] {
        clock.cancel(timer);
        woken.fail(std::make_exception_ptr(CancellationError()));
    });
    co_await woken;
}

QCoro::Task<> sleepFor(Clock &clock, Duration delay, CancellationToken token)
{
    return sleepUntil(clock, clock.now() + delay, std::move(token));
}

QCoro::Task<> nextEventLoopTurn()
{
    const AsyncResult<void> turn;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || !QMetaObject::invokeMethod(application, [turn] { turn.resolve(); }, Qt::QueuedConnection))
        turn.resolve();
    co_await turn;
}

QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks)
{
    std::exception_ptr firstError;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            // Kept rather than rethrown here, so the remaining tasks are still awaited.
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace nemba
