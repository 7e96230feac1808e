/*
 * Checks how requests that need the user's answer are listed and resolved. They come from two
 * places: the running turns, which announce them in their event streams, and the agent's own list.
 * The service merges the two by id, and sends an answer on if a run or the agent's list knows the
 * request. Tests hold a turn at a gate to keep its request open, and release the gate before they
 * wait for the call to end.
 */
#include "HostTestSupport.h"

#include "BackendError.h"

using namespace nemba;
using namespace nemba::test;

namespace {

// Builds a request with "yes" as its one choice, which is the answer resolve() gives. Without
// `createdAt` the request is undated, and that matters for merging and sorting.
BackendInteraction approval(const QString &id, std::optional<QDateTime> createdAt = std::nullopt)
{
    BackendInteraction interaction;
    interaction.id = id;
    interaction.createdAt = std::move(createdAt);
    interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Run it?"), std::nullopt, {BackendApprovalChoice{QStringLiteral("yes"), QStringLiteral("Yes")}}));
    return interaction;
}

// Dates differ only in the minute, so at(3) is 09:03 UTC and sorts before at(9). The minute has to
// be within 0 to 59 for the time to be valid.
QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 5, 1), QTime(9, minute), Qt::UTC);
}

QStringList idsOf(const QList<BackendInteraction> &interactions)
{
    QStringList ids;
    for (const BackendInteraction &interaction : interactions)
        ids.append(interaction.id);
    return ids;
}

class ServiceInteractions : public HostFixture
{
protected:
    // A turn of `owner` that announces `announced` and then waits at `gate`.
    std::shared_ptr<Call> announcing(const BackendInteraction &announced, const QString &owner = QStringLiteral("local"))
    {
        ScriptedBackend::Turn turn;
        turn.steps = {ScriptedBackend::update(BackendUpdate::interaction(announced)), ScriptedBackend::wait(gate)};
        // `prepare` takes effect when the back end is built, so for one that exists already the
        // turn is added to its script directly.
        if (backend())
            backend()->turns.append(turn);
        else
            prepare = [turn](ScriptedBackend &built) { built.turns = {turn}; };
        // The key contains the owner, so turns of different owners do not share a key.
        const auto call = start(request(QStringLiteral("go")), QStringLiteral("key-") + owner, QStringLiteral("session-1"),
                                QStringLiteral("agent"), owner);
        // Returns once the request shows up in the stream; from then on the service knows it and
        // the test can list or answer it.
        EXPECT_TRUE(waitUntil([&] {
            return std::any_of(call->events.cbegin(), call->events.cend(), [](const ResponseStreamEvent &event) {
                return event.type == QLatin1String("response.output_item.added");
            });
        }));
        return call;
    }

    // No owner is passed: a session's requests are listed whoever started the turn.
    std::shared_ptr<Collected<QList<BackendInteraction>>> pending()
    {
        return settled(service.pendingInteractions(QStringLiteral("agent"), QStringLiteral("session-1")));
    }

    std::shared_ptr<Collected<BackendInteraction>> resolve(const QString &id)
    {
        return settled(service.resolveInteraction(QStringLiteral("agent"), QStringLiteral("session-1"), id,
                                                  BackendInteractionResolution::approval(QStringLiteral("yes"))));
    }

    // The same error covers an unknown request, one that the agent does not list, and a list that
    // could not be read.
    const QString notFound
        = QStringLiteral("nemba:interaction_not_found / This interaction does not belong to the current session.");
    AsyncResult<void> gate;
};

} // namespace

TEST_F(ServiceInteractions, WithoutARunOrABackEndNothingIsPendingAndNothingIsBuilt)
{
    const auto listed = pending();
    ASSERT_TRUE(listed->value);
    EXPECT_TRUE(listed->value->isEmpty());
    EXPECT_EQ(errorText(resolve(QStringLiteral("ask-1"))->error), notFound);
    // Neither listing nor answering starts an agent just to find out that it has nothing.
    EXPECT_EQ(builds, 0);
}

TEST_F(ServiceInteractions, ARunsRequestIsMergedAnsweredThroughItAndThenSettled)
{
    const auto call = announcing(approval(QStringLiteral("ask-1"), at(5)));
    // The agent lists it too, without a date: one element, dated from the run.
    backend()->pending = {approval(QStringLiteral("ask-1"))};
    const auto listed = pending();
    ASSERT_TRUE(listed->value);
    ASSERT_EQ(idsOf(*listed->value), QStringList{QStringLiteral("ask-1")});
    // The agent's entry has no date, so 09:05 can only come from the run's entry.
    EXPECT_EQ(listed->value->first().createdAt, at(5));

    const auto answered = resolve(QStringLiteral("ask-1"));
    ASSERT_TRUE(answered->value) << errorText(answered->error).toStdString();
    EXPECT_EQ(answered->value->status, BackendInteractionStatus::resolved);
    EXPECT_TRUE(backend()->log.contains(QStringLiteral("respond session-1 ask-1")));
    // The response's own stream shows it settled.
    EXPECT_TRUE(waitUntil([&] { return call->events.last().type == QLatin1String("response.output_item.done"); }));

    // With the agent's list empty, only the run could still supply the request. An empty result
    // shows that the run dropped it once it was answered.
    backend()->pending.clear();
    EXPECT_TRUE(pending()->value->isEmpty());
    gate.resolve();
    waitFor(call);
}

// A paired device's turn raised the request; this computer's chat lists it
// and answers it through that turn.
TEST_F(ServiceInteractions, AnotherOwnersRequestIsListedAndAnsweredThroughItsRun)
{
    const auto call = announcing(approval(QStringLiteral("ask-1")), QStringLiteral("device"));
    // "ask-1" is known to both the run and the agent and appears once; "ask-old" is known to the
    // agent alone and is listed as well.
    backend()->pending = {approval(QStringLiteral("ask-1")), approval(QStringLiteral("ask-old"))};

    const auto listed = pending();
    ASSERT_TRUE(listed->value);
    EXPECT_EQ(idsOf(*listed->value), (QStringList{QStringLiteral("ask-1"), QStringLiteral("ask-old")}));
    const auto answered = resolve(QStringLiteral("ask-1"));
    ASSERT_TRUE(answered->value) << errorText(answered->error).toStdString();
    EXPECT_TRUE(backend()->log.contains(QStringLiteral("respond session-1 ask-1")));
    gate.resolve();
    waitFor(call);
}

TEST_F(ServiceInteractions, AnAgentThatCannotListLeavesTheRunsRequests)
{
    const auto call = announcing(approval(QStringLiteral("ask-1")));
    const auto refusal = std::make_exception_ptr(BackendError::unsupported(QStringLiteral("no list")));
    // Two refusals are queued, so a second listing would be refused as well. The assignment
    // further down replaces whatever is left of them.
    backend()->pendingReplies = {{{}, std::nullopt, refusal}, {{}, std::nullopt, refusal}};
    EXPECT_EQ(idsOf(*pending()->value), QStringList{QStringLiteral("ask-1")});

    // Any other failure of the agent's list is the caller's.
    backend()->pendingReplies = {{{}, std::nullopt, std::make_exception_ptr(BackendError::server(QStringLiteral("down")))}};
    EXPECT_EQ(errorText(pending()->error), QStringLiteral("down"));
    gate.resolve();
    waitFor(call);
}

TEST_F(ServiceInteractions, AnsweredThroughTheAgentOnlyWhenItListsTheRequest)
{
    prepare = [](ScriptedBackend &built) { built.pending = {approval(QStringLiteral("ask-9"))}; };
    // Builds the agent's back end: a finished turn, so nothing runs.
    waitFor(start(request(QStringLiteral("hi"))));

    EXPECT_TRUE(resolve(QStringLiteral("ask-9"))->value);
    EXPECT_EQ(errorText(resolve(QStringLiteral("ask-2"))->error), notFound);
    // While answering, a failed listing counts as not found; pending() would pass the failure
    // "down" to its caller.
    backend()->pendingReplies = {{{}, std::nullopt, std::make_exception_ptr(BackendError::server(QStringLiteral("down")))}};
    EXPECT_EQ(errorText(resolve(QStringLiteral("ask-9"))->error), notFound);
    // Of the three answers only the one for the listed "ask-9" reached the agent; the other two
    // were turned away before that.
    EXPECT_EQ(backend()->log.filter(QStringLiteral("respond")).size(), 1);
}

TEST_F(ServiceInteractions, UndatedComeFirstAndEqualDatesKeepTheirOrder)
{
    prepare = [](ScriptedBackend &built) {
        // The agent's order is late (09:09), a (09:03), undated, b (09:03). Sorted, the undated
        // one moves to the front, and a stays ahead of b because equal dates must not swap.
        built.pending = {approval(QStringLiteral("late"), at(9)), approval(QStringLiteral("a"), at(3)),
                         approval(QStringLiteral("undated")), approval(QStringLiteral("b"), at(3))};
    };
    // A finished turn gets the back end built; without one, pending() would return an empty list.
    waitFor(start(request(QStringLiteral("hi"))));
    EXPECT_EQ(idsOf(*pending()->value), (QStringList{QStringLiteral("undated"), QStringLiteral("a"),
                                                     QStringLiteral("b"), QStringLiteral("late")}));
}
