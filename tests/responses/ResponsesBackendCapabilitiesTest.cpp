/*
 * Checks how the back end caches the capabilities its transport reports, shares one request
 * between callers and announces changes. A scripted transport counts the requests and a hand-moved
 * clock sets the age of the cache, so each limit can be tested to the second. Calls return pending
 * results: runSync drives one to its end, while pumpEvents lets started work run as far as a
 * closed gate. The last two tests build their own back end, because one destroys it and the other
 * needs a different name.
 */
#include "backend/ResponsesBackend.h"

#include "ScriptedResponsesTransport.h"
#include "TestSupport.h"

#include "foundation/time/ManualClock.h"
#include "BackendError.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// The back end is built from the transport and the clock, so both must be declared before it. They
// are then also destroyed after it.
struct CapabilityFixture : ::testing::Test
{
    std::shared_ptr<ScriptedResponsesTransport> transport = std::make_shared<ScriptedResponsesTransport>();
    ManualClock clock;
    ResponsesBackend backend{BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Bot"), QString()},
                             QStringLiteral("agent"), transport, clock};

    // True takes a turn's path, which may answer from the cache. False takes the path of a plain
    // read, which asks the transport again.
    NembaCapabilities fetch(bool forTurn) { return runSync(backend.fetchCapabilities(forTurn)); }

    // The announcements sent so far.
    int announcements()
    {
        int count = 0;
        const auto changes = backend.capabilityChanges();
        for (;;) {
            // A buffered element is handed out at once; otherwise the wait is cancelled.
            const CancellationToken token = CancellationToken::create();
            // Reading consumes the element, so a change counted here is gone for a later call.
            // Each call therefore reports what arrived since the previous one.
            auto next = changes.next(token);
            token.cancel();
            try {
                // An empty element means the stream has finished. A cancelled wait means it is
                // open with nothing buffered. Both end the count.
                if (!runSync(std::move(next)))
                    return count;
                ++count;
            } catch (const CancellationError &) {
                return count;
            }
        }
    }
};

const NembaCapabilities first = capabilitiesWith({QStringLiteral("m1")});
const NembaCapabilities second = capabilitiesWith({QStringLiteral("m1"), QStringLiteral("m2")});

} // namespace

TEST_F(CapabilityFixture, ConcurrentFetchesShareOneRequest)
{
    // The gate keeps the reply back, so both turns are still in flight when the requests are
    // counted.
    transport->capabilityGate = AsyncResult<void>();
    auto turnA = backend.fetchCapabilities(true);
    auto turnB = backend.fetchCapabilities(true);
    pumpEvents();
    EXPECT_EQ(transport->capabilityRequests, 1);
    transport->capabilityGate->resolve();
    EXPECT_EQ(runSync(std::move(turnA)), first);
    EXPECT_EQ(runSync(std::move(turnB)), first);
    EXPECT_EQ(transport->capabilityRequests, 1);

    // A capabilities() call waits for a turn's fetch, then asks for itself.
    transport->capabilityGate = AsyncResult<void>();
    // Twenty seconds is past the fifteen for which a turn's fetch is reused, so the next turn has
    // to ask again.
    clock.advance(20s);
    auto turn = backend.fetchCapabilities(true);
    auto read = backend.capabilities();
    pumpEvents();
    // Two, not three: the turn has sent its request and the read is still waiting behind it. The
    // third request goes out once the gate opens.
    EXPECT_EQ(transport->capabilityRequests, 2);
    transport->capabilityGate->resolve();
    runSync(std::move(turn));
    EXPECT_EQ(runSync(std::move(read)).models.size(), 1);
    EXPECT_EQ(transport->capabilityRequests, 3);
}

TEST_F(CapabilityFixture, TurnsReuseATurnFetchForFifteenSeconds)
{
    fetch(true);
    // At 14 s the first fetch still serves. One second later its age is exactly 15 s and it no
    // longer does, so the limit itself counts as expired.
    clock.advance(14s);
    fetch(true);
    EXPECT_EQ(transport->capabilityRequests, 1);
    clock.advance(1s);
    fetch(true);
    EXPECT_EQ(transport->capabilityRequests, 2);
    // capabilities() never uses the turn cache.
    fetch(false);
    EXPECT_EQ(transport->capabilityRequests, 3);
}

TEST_F(CapabilityFixture, ReadsRefreshTheCacheButNotItsAge)
{
    transport->capabilityReplies = {first, second};
    fetch(true);
    clock.advance(10s);
    EXPECT_EQ(fetch(false), second);
    clock.advance(4s);
    // Still the first turn fetch's age, with the newer document.
    EXPECT_EQ(fetch(true), second);
    EXPECT_EQ(transport->capabilityRequests, 2);
    // The age runs from the turn at 0 s: 10 + 4 + 1 = 15, so the next turn asks again although the
    // read is 5 s old.
    clock.advance(1s);
    fetch(true);
    EXPECT_EQ(transport->capabilityRequests, 3);
}

TEST_F(CapabilityFixture, OnlyATurnThatSeesADifferenceAnnounces)
{
    // One reply per request. The first turn stores "first", the read silently stores "second", the
    // turn at 15 s gets an equal document, and the turn at 30 s gets "first" against the stored
    // "second", which is the one announced change.
    transport->capabilityReplies = {first, second, second, first};
    fetch(true); // nothing cached yet
    EXPECT_EQ(announcements(), 0);
    fetch(false); // differs, but a read never announces
    EXPECT_EQ(announcements(), 0);
    clock.advance(15s);
    fetch(true); // equal to the read's
    EXPECT_EQ(announcements(), 0);
    clock.advance(15s);
    fetch(true);
    const auto changes = backend.capabilityChanges();
    auto change = runSync(changes.next());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->backendID.rawValue, QStringLiteral("bot"));
    EXPECT_EQ(announcements(), 0);
}

TEST_F(CapabilityFixture, AFailedFetchKeepsTheCache)
{
    fetch(true);
    clock.advance(5s);
    transport->capabilityFailure = std::make_exception_ptr(BackendError::server(QStringLiteral("down")));
    EXPECT_THROW(fetch(false), BackendError);
    clock.advance(5s);
    EXPECT_EQ(fetch(true), first);
    // One request from the first turn and one from the failed read. The turn at 10 s was answered
    // from the cache.
    EXPECT_EQ(transport->capabilityRequests, 2);
    clock.advance(5s);
    // At 15 s the cached document has expired, so the turn asks, and the failure still scripted
    // reaches the caller.
    EXPECT_THROW(fetch(true), BackendError);
    EXPECT_EQ(transport->capabilityRequests, 3);
}

TEST_F(CapabilityFixture, ACancelledWaiterLeavesTheOthersWaiting)
{
    transport->capabilityGate = AsyncResult<void>();
    auto leader = backend.fetchCapabilities(true);
    const CancellationToken token = CancellationToken::create();
    // Of the three callers this one alone holds a token. The leader before it and the waiter after
    // it must not notice the cancellation.
    auto cancelled = backend.fetchCapabilities(true, token);
    auto other = backend.fetchCapabilities(true);
    pumpEvents();
    token.cancel();
    EXPECT_THROW(runSync(std::move(cancelled)), CancellationError);
    // An unsettled gate shows that the shared request is still running after one waiter left.
    EXPECT_FALSE(transport->capabilityGate->isSettled());
    transport->capabilityGate->resolve();
    EXPECT_EQ(runSync(std::move(leader)), first);
    EXPECT_EQ(runSync(std::move(other)), first);
    EXPECT_EQ(transport->capabilityRequests, 1);
}

TEST(ResponsesBackendCapabilities, TheChangeStreamEndsWithTheBackend)
{
    ManualClock clock;
    // Declared outside the block so that the stream handle outlives the back end.
    Channel<BackendChange> changes;
    {
        ResponsesBackend backend(BackendID{QStringLiteral("bot")}, BackendDescriptor{}, QStringLiteral("agent"),
                                 std::make_shared<ScriptedResponsesTransport>(), clock);
        changes = backend.capabilityChanges();
    }
    EXPECT_TRUE(changes.isFinished());
    EXPECT_FALSE(runSync(changes.next()));
}

TEST(ResponsesBackendCapabilities, ConvertsWithTheBotsName)
{
    ManualClock clock;
    auto transport = std::make_shared<ScriptedResponsesTransport>();
    // With neither a model list nor a default model, the descriptor's name is what the result
    // shows as its model.
    transport->capabilityReplies = {capabilitiesWith({}, std::nullopt)};
    ResponsesBackend backend(BackendID{QStringLiteral("bot")},
                             BackendDescriptor{BackendKind::responses(), QStringLiteral("Helper"), QString()},
                             QStringLiteral("agent"), transport, clock);
    EXPECT_EQ(runSync(backend.capabilities()).model, QStringLiteral("Helper"));
}
