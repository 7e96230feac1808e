/*
 * Checks when the host service builds, reuses, retires and shuts down an agent's back end. Builds
 * and shutdowns are logged into one list, so the tests compare whole sequences and not just
 * counts. One gate holds a build open and another a response, which lets a test retire the back
 * end in the middle of either. The remaining tests cover callers sharing a build, a build that
 * fails, and change events passed to a hook that can be swapped while the back end lives.
 */
#include "HostTestSupport.h"

using namespace nemba;
using namespace nemba::test;

namespace {

class BackendLifecycle : public HostFixture
{
protected:
    // Returns a copy of the log in the order things happened, with entries such as "build 1" and
    // "shutdown Agent 1".
    QStringList steps() const { return *lifecycle; }
};

} // namespace

TEST_F(BackendLifecycle, ARetiredBuildIsShutDownAndTheCallerGetsAFreshOne)
{
    // Has to be set before the request starts, so that the build is still pending when the agent
    // is retired.
    buildGate = AsyncResult<void>();
    const auto call = start(request(QStringLiteral("hi")));
    pumpEvents();
    ASSERT_EQ(builds, 1);
    // Must return while the build is still held, since the gate is resolved just afterwards;
    // waiting for the build here would hang.
    runSync(service.retireBackends({QStringLiteral("agent")}));
    buildGate->resolve();
    waitFor(call);
    ASSERT_TRUE(call->response) << errorText(call->error).toStdString();
    EXPECT_EQ(steps(), (QStringList{QStringLiteral("build 1"), QStringLiteral("shutdown Agent 1"), QStringLiteral("build 2")}));
    // The retired back end never saw the message, so the caller's input is delivered once, to the
    // second build.
    EXPECT_TRUE(backend(0)->inputs.isEmpty());
    EXPECT_EQ(backend(1)->inputs.size(), 1);
}

TEST_F(BackendLifecycle, ARetiredBackEndFinishesItsResponseBeforeItIsShutDown)
{
    const AsyncResult<void> turnGate;
    // The scripted turn stops at turnGate, so the response is still under way when the agent is
    // retired.
    prepare = [&](ScriptedBackend &backend) {
        ScriptedBackend::Turn turn;
        turn.steps = {ScriptedBackend::wait(turnGate)};
        backend.turns = {turn};
    };
    const auto call = start(request(QStringLiteral("hi")));
    // backend() is tested first because there is none until the build is done; one input means the
    // turn has begun.
    ASSERT_TRUE(waitUntil([&] { return backend() && backend()->inputs.size() == 1; }));
    // An id without a back end is passed along to show that it does not disturb the retirement of
    // the other.
    runSync(service.retireBackends({QStringLiteral("agent"), QStringLiteral("unknown")}));
    EXPECT_EQ(backend()->shutdowns, 0);

    turnGate.resolve();
    waitFor(call);
    // The shutdown may follow the end of the response by a few events, so it is awaited rather
    // than checked at once.
    ASSERT_TRUE(waitUntil([&] { return backend()->shutdowns == 1; }));

    // Asked again, the agent is built anew.
    const auto next = start(request(QStringLiteral("again")), QStringLiteral("key-2"));
    waitFor(next);
    EXPECT_EQ(steps(), (QStringList{QStringLiteral("build 1"), QStringLiteral("shutdown Agent 1"), QStringLiteral("build 2")}));
}

TEST_F(BackendLifecycle, AnEndedBackEndIsShutDownBeforeTheNextBuild)
{
    const auto first = start(request(QStringLiteral("hi")));
    waitFor(first);
    const auto reused = start(request(QStringLiteral("hi")), QStringLiteral("key-2"));
    waitFor(reused);
    EXPECT_EQ(builds, 1);
    // The first call builds and asks nothing; the second finds the kept back end and asks it once
    // whether it still lives.
    EXPECT_EQ(backend()->livenessQueries, 1);

    // Makes the next liveness query fail, so the third request has to shut this one down and build
    // again, in that order.
    backend()->ended = true;
    const auto rebuilt = start(request(QStringLiteral("hi")), QStringLiteral("key-3"));
    waitFor(rebuilt);
    ASSERT_TRUE(rebuilt->response);
    EXPECT_EQ(steps(), (QStringList{QStringLiteral("build 1"), QStringLiteral("shutdown Agent 1"), QStringLiteral("build 2")}));
    EXPECT_EQ(backend(1)->inputs.size(), 1);
}

TEST_F(BackendLifecycle, ConcurrentCallersShareABuildButNotItsFailure)
{
    buildGate = AsyncResult<void>();
    buildError = std::make_exception_ptr(ResponsesTransportError(QStringLiteral("nemba:agent_not_found"), QStringLiteral("Gone.")));
    auto first = collect(service.backendFor(QStringLiteral("agent")));
    auto second = collect(service.backendFor(QStringLiteral("agent")));
    buildGate->resolve();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(errorText(first->error), QStringLiteral("nemba:agent_not_found / Gone."));
    EXPECT_EQ(errorText(second->error), QStringLiteral("nemba:agent_not_found / Gone."));

    // A failed build is not kept: with the error gone the next two callers share one new build,
    // taking the count from 1 to 2 and not to 3.
    buildError = nullptr;
    first = collect(service.backendFor(QStringLiteral("agent")));
    second = collect(service.backendFor(QStringLiteral("agent")));
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(builds, 2);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(first->value->get(), second->value->get());
}

TEST_F(BackendLifecycle, ChangesOfALiveBackEndReachTheCurrentHook)
{
    QStringList seen;
    // The event carries the back end's id, but the hook is given the agent's id, here "agent".
    service.backendChangeHook()->install([&](QString agentID) -> QCoro::Task<> {
        seen.append(QStringLiteral("first ") + agentID);
        co_return;
    });
    const std::shared_ptr<AgentBackend> built = runSync(service.backendFor(QStringLiteral("agent")));
    backend()->changeStream.send(BackendChange{built->id()});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    // Installing replaces the hook without a rebuild. The second event reaches the new hook alone,
    // otherwise the list would hold three entries.
    service.backendChangeHook()->install([&](QString agentID) -> QCoro::Task<> {
        seen.append(QStringLiteral("second ") + agentID);
        co_return;
    });
    backend()->changeStream.send(BackendChange{built->id()});
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first agent"), QStringLiteral("second agent")}));

    // A retired back end's changes no longer count.
    runSync(service.retireBackends({QStringLiteral("agent")}));
    backend()->changeStream.send(BackendChange{built->id()});
    // Gives a stray delivery the chance to arrive before the count is compared; something that
    // must not happen cannot be awaited.
    pumpEvents();
    EXPECT_EQ(seen.size(), 2);
}
