/*
 * Checks the rules of cancellation tokens: copies share one state, and a cancel runs the
 * registered callbacks inside the cancelling call, with no event loop involved. A parent's cancel
 * reaches its children and grandchildren, while a child's leaves the parent and siblings alone. A
 * registration can be taken back with reset(), which also waits for its callback if that is in
 * progress on another thread. The last test covers how stored and caught errors are sorted into
 * cancellations and other failures.
 */
#include "AsyncTestSupport.h"
#include "foundation/async/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace nemba;

TEST(AsyncCancellation, DefaultTokenCanNeverBeCancelled)
{
    CancellationToken token;
    int runs = 0;
    auto registration = token.onCancel([&] { ++runs; });

    token.cancel();

    EXPECT_FALSE(token.canBeCancelled());
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    EXPECT_EQ(runs, 0);
}

TEST(AsyncCancellation, CallbacksRunOnceInOrderAndLateOnesRunRightAway)
{
    auto token = CancellationToken::create();
    const CancellationToken copy = token;
    std::vector<int> runs;
    auto first = token.onCancel([&] { runs.push_back(1); });
    auto dropped = token.onCancel([&] { runs.push_back(2); });
    auto third = copy.onCancel([&] { runs.push_back(3); });
    // Taken back before any cancel, so callback 2 is missing from the expected {1, 3} while the
    // order of the other two is kept.
    dropped.reset();

    copy.cancel();
    // The state is already cancelled through the copy, so this second cancel must not run the
    // callbacks again.
    token.cancel();
    EXPECT_EQ(runs, (std::vector<int>{1, 3}));

    // On a cancelled token the callback runs inside onCancel() itself, which is why 4 is expected
    // before anything else happens.
    auto late = token.onCancel([&] { runs.push_back(4); });
    EXPECT_EQ(runs, (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(token.isCancelled());

    try {
        token.throwIfCancelled();
        FAIL() << "expected a CancellationError";
    } catch (const CancellationError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("The operation was cancelled."));
    }
}

TEST(AsyncCancellation, ChildFollowsItsParentButNotTheOtherWayRound)
{
    auto root = CancellationToken::create();
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    sibling.cancel();
    EXPECT_FALSE(root.isCancelled());
    EXPECT_FALSE(child.isCancelled());

    root.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());

    // A child of a cancelled token starts cancelled; one of a default token stands alone.
    EXPECT_TRUE(root.child().isCancelled());
    auto orphan = CancellationToken().child();
    EXPECT_TRUE(orphan.canBeCancelled());
    EXPECT_FALSE(orphan.isCancelled());
}

TEST(AsyncCancellation, UnregisteringWaitsForACallbackRunningOnAnotherThread)
{
    auto token = CancellationToken::create();
    std::atomic<bool> entered = false;
    std::atomic<bool> finished = false;
    auto registration = token.onCancel([&] {
        entered = true;
        // Widens the window in which an unregister that does not wait would return.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });

    std::thread canceller([&] { token.cancel(); });
    // Holds reset() back until the callback is in progress. Without this, reset() could remove the
    // callback before cancel() reached it, and finished would stay false.
    while (!entered)
        std::this_thread::yield();
    registration.reset();
    // Must be checked before join(): joining also waits for the callback and would hide a reset()
    // that returned too early.
    EXPECT_TRUE(finished);
    canceller.join();
}

TEST(AsyncCancellation, RecognisesBothKindsOfCancellation)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"cancellation error", std::make_exception_ptr(CancellationError()), true},
        {"aborted request", std::make_exception_ptr(NetworkError(QNetworkReply::OperationCanceledError, "aborted")), true},
        {"timed-out request", std::make_exception_ptr(NetworkError(QNetworkReply::TimeoutError, "timed out")), false},
        {"other error", std::make_exception_ptr(std::runtime_error("boom")), false},
        {"not an std::exception", std::make_exception_ptr(42), false},
        {"no error", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCancellation(c.error), c.expected);
        try {
            // Rethrowing a null exception_ptr is undefined behaviour, so the "no error" case goes
            // through the pointer overload alone. The thrown int ends in the catch-all for the
            // same reason: it has no std::exception to pass on.
            if (c.error)
                std::rethrow_exception(c.error);
        } catch (const std::exception &e) {
            EXPECT_EQ(isCancellation(e), c.expected);
        } catch (...) {
        }
    }

    const NetworkError network(QNetworkReply::HostNotFoundError, "Host not found.");
    EXPECT_EQ(network.code(), QNetworkReply::HostNotFoundError);
    EXPECT_EQ(network.description(), QStringLiteral("Host not found."));
}
