/*
 * Checks which failures are logged when an error is set aside, either directly in a catch block or
 * through untilCancelled. One table of failures drives both tests, so both paths must log the same
 * line for a failure and nothing for a cancellation.
 */
#include "LogCapture.h"
#include "TestSupport.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nemba::test {
namespace {

NEMBA_LOGGING_CATEGORY(lcSetAsideTest, "tests.set-aside")

// Fails with `failure`, or ends when there is none.
QCoro::Task<> work(std::exception_ptr failure)
{
    if (failure)
        std::rethrow_exception(failure);
    // Also makes this a coroutine, so the rethrown failure surfaces when the task is awaited, not
    // at the call.
    co_return;
}

// An OperationCanceledError from the network counts as a cancellation, so it expects no line.
const struct
{
    const char *name;
    std::exception_ptr failure;
    QString logged;
} failures[] = {
    {"none", nullptr, {}},
    {"cancelled", std::make_exception_ptr(CancellationError()), {}},
    {"aborted", std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("x"))), {}},
    {"ours", std::make_exception_ptr(BackendError::unreachable(QStringLiteral("The bot is away."))),
     QStringLiteral("Closing the session failed: The bot is away.")},
    {"another", std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("Closing the session failed: boom")},
};

QStringList expectedLines(const QString &logged)
{
    if (logged.isEmpty())
        return {};
    return {QStringLiteral("com.quellbrook.nemba.tests.set-aside: ") + logged};
}

TEST(SetAside, LogsWhatWasTriedAndWhyUnlessItWasCancelled)
{
    for (const auto &c : failures) {
        // Rethrowing a null exception_ptr is undefined, so the row without a failure is skipped.
        if (!c.failure)
            continue;
        const LogCapture log(true);
        try {
            std::rethrow_exception(c.failure);
        } catch (...) {
            // setAside is given no exception, so it has to run while one is being handled.
            setAside(lcSetAsideTest(), "Closing the session");
        }
        EXPECT_EQ(log.lines(), expectedLines(c.logged)) << c.name;
    }
}

TEST(SetAside, UntilCancelledEndsQuietlyWithItsWorkAndLogsAnyOtherFailure)
{
    for (const auto &c : failures) {
        const LogCapture log(true);
        EXPECT_NO_THROW(runSync(untilCancelled(work(c.failure), lcSetAsideTest(), "Closing the session"))) << c.name;
        EXPECT_EQ(log.lines(), expectedLines(c.logged)) << c.name;
    }
}

} // namespace
} // namespace nemba::test
