/*
 * Runs the delivery of one push against a scripted relay and checks its result, the grant patch it
 * returns, the relay calls it made and the lines it logged. Two clocks are involved: the manual
 * clock releases the waits between attempts and stamps the relay calls, while a separate wall
 * clock, moving one second per read, decides grant expiry and push expiration. The fixture's
 * deliver starts the task and steps the manual clock until it finishes, so waits take no real time
 * and their lengths can be read from the recorded calls.
 */
#include "TurnCompletionPushDelivery.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "fakes/TestDeadlineClock.h"

#include "foundation/async/TaskHandle.h"
#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nemba::test {
namespace {

using PushDeliveryKind = TurnCompletionPushResult::Kind;
using Outcome = PushRelayOutcome;

// A relay scripted per call: a registration answer or a push outcome, none
// meaning "the network failed". The last answer repeats.
class ScriptedRegistrar final : public PushRelayRegistering
{
public:
    // One relay call of either kind, in the order made; a registration leaves the grant, origin,
    // payload and expiration empty.
    struct Call
    {
        bool push = false;
        // Read from the manual clock, so the difference between two calls is exactly the wait the
        // delivery asked for, to the step of the clock.
        Instant at;
        QString grant;
        QString origin;
        QByteArray payload;
        std::optional<qint64> expiration;
    };

    explicit ScriptedRegistrar(ManualClock &clock)
        : m_clock(clock)
    {
    }

    // Left empty, a script makes each call of its kind fail, which is how tests simulate an
    // unreachable relay.
    QList<std::optional<PushRegistration>> registrations;
    QList<std::optional<Outcome>> outcomes;
    QList<Call> calls;

    [[nodiscard]] qsizetype count(bool push) const
    {
        return std::count_if(calls.cbegin(), calls.cend(), [&](const Call &call) { return call.push == push; });
    }

    QCoro::Task<PushRegistration> register_(QByteArray, std::optional<QString>, std::optional<QString>,
                                            QByteArray) override
    {
        // Recorded before the answer is chosen, so attempts that end in an exception are counted
        // as well.
        calls.append({false, m_clock.now(), {}, {}, {}, {}});
        co_return valueOf(next(registrations));
    }

    QCoro::Task<Outcome> push(QString grant, QString grantOrigin, QByteArray payload, std::optional<QString>,
                              std::optional<qint64>, std::optional<qint64> expiration, QByteArray) override
    {
        calls.append({true, m_clock.now(), grant, grantOrigin, payload, expiration});
        co_return valueOf(next(outcomes));
    }

private:
    // Takes answers from the front but keeps the last one. With grantInvalid and sent scripted,
    // the first push gets grantInvalid and each later one gets sent.
    template<typename T>
    static std::optional<T> next(QList<std::optional<T>> &answers)
    {
        if (answers.isEmpty())
            return std::nullopt;
        return answers.size() > 1 ? answers.takeFirst() : answers.constFirst();
    }
    template<typename T>
    static T valueOf(const std::optional<T> &answer)
    {
        // The exception text matters: tests look for it in the log line of the failed send or
        // renewal.
        if (!answer)
            throw std::runtime_error("relay unreachable");
        return *answer;
    }

    // Held by reference, so the clock has to outlive the registrar; the fixture declares the clock
    // first for that reason.
    ManualClock &m_clock;
};

const QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

PushRegistration grantFor(const QString &grant)
{
    // Issued one second after the epoch and expiring 30 days after wallStart, so a fresh grant is
    // far from renewal. The origin equals the one in phone().
    return {{grant, 1, 1'700'000'000 + 30 * 86'400}, QStringLiteral("https://relay.test")};
}

class PushDeliveryTest : public ::testing::Test
{
protected:
    ManualClock clock;
    std::shared_ptr<ScriptedRegistrar> registrar = std::make_shared<ScriptedRegistrar>(clock);
    qint64 wallSeconds = 0; // added to wallStart at every read, which then moves on a second
    LogCapture log;

    TurnCompletionPushDelivery delivery()
    {
        TurnCompletionPushDelivery made = TurnCompletionPushDelivery::live(registrar, std::make_shared<TestDeadlineClock>(clock));
        // The first read gives wallStart and the second a second later. Tests rely on this order:
        // the first read decides the renewal, the second sets the push expiration.
        made.now = [this] { return wallStart.addSecs(wallSeconds++); };
        return made;
    }

    // A phone ready to be pushed to, whose grant has 30 days left, so no renewal happens unless a
    // test changes the record. Log lines show only the first four of the five id bytes, as
    // a1b2c3d4.
    static PairedPhone phone()
    {
        PairedPhone record;
        record.id = QByteArray::fromHex("a1b2c3d4e5");
        record.apnsDeviceToken = QByteArray("token");
        record.notificationKey = QByteArray(32, 'k');
        record.pushGrant = QStringLiteral("old");
        record.pushGrantExpiresAt = wallStart.addDays(30);
        record.pushGrantOrigin = QStringLiteral("https://relay.test");
        return record;
    }

    static PushNotificationContent content()
    {
        return {QStringLiteral("Title"), QStringLiteral("Body"), QStringLiteral("s-1"), QStringLiteral("a")};
    }

    // Runs the delivery, stepping the manual clock whenever it waits.
    std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch> deliver(PairedPhone record,
                                                                          CancellationToken token = {})
    {
        // The coroutine below refers to this object, so it has to live until the task has
        // finished.
        const TurnCompletionPushDelivery made = delivery();
        auto run = [&made, record, content = content(), token](CancellationToken)
            -> QCoro::Task<std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch>> {
            co_return co_await made.deliver(record, content, QByteArray(32, 'i'), token);
        };
        auto task = startTask(std::move(run));
        // Pending work runs first and time moves only if the task is still waiting. The 100 ms
        // step divides both expected waits, so 200 and 400 ms are met exactly; a delivery without
        // waits leaves the clock untouched.
        while (!task.isFinished()) {
            pumpEvents();
            if (!task.isFinished())
                clock.advance(std::chrono::milliseconds(100));
        }
        return runSync(task.result());
    }

    [[nodiscard]] QList<qint64> gapsMs() const
    {
        // Gives one gap fewer than there are calls, and an empty list for no call or a single one.
        QList<qint64> gaps;
        for (qsizetype i = 1; i < registrar->calls.size(); ++i)
            gaps.append(std::chrono::duration_cast<std::chrono::milliseconds>(registrar->calls.at(i).at
                                                                              - registrar->calls.at(i - 1).at)
                            .count());
        return gaps;
    }

    [[nodiscard]] int linesStarting(const QString &start) const
    {
        // Counts a match anywhere in the line, so text logged before the searched words does not
        // matter.
        return int(std::count_if(log.lines().cbegin(), log.lines().cend(),
                                 [&](const QString &line) { return line.contains(start); }));
    }
};

TEST_F(PushDeliveryTest, WithoutTokenOrKeyNothingIsAsked)
{
    for (const bool keyMissing : {false, true}) {
        PairedPhone record = phone();
        if (keyMissing)
            record.notificationKey.reset();
        else
            record.apnsDeviceToken.reset();
        const auto [result, patch] = deliver(record);
        EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::skippedNoRegistration));
        // A skipped delivery hands the record's grant values back unchanged and names no expected
        // device token.
        EXPECT_EQ(patch, (TurnCompletionGrantPatch{record.pushGrant, record.pushGrantExpiresAt, record.pushGrantOrigin,
                                                   std::nullopt, false}));
    }
    EXPECT_TRUE(registrar->calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PushDeliveryTest, RenewsAGrantWithThreeDaysOrLessLeft)
{
    registrar->registrations = {grantFor(QStringLiteral("new"))};
    registrar->outcomes = {Outcome::sent()};
    // Three days are 3 * 86,400 = 259,200 seconds, and the limit itself still renews; one second
    // more does not.
    for (const auto &[secondsLeft, renews] : {std::pair(259'200, true), std::pair(259'201, false)}) {
        registrar->calls.clear();
        // Without this reset the second case would start with a later wall time, and its 259,201
        // seconds would already have shrunk to the limit.
        wallSeconds = 0;
        PairedPhone record = phone();
        record.pushGrantExpiresAt = wallStart.addSecs(secondsLeft);
        const auto [result, patch] = deliver(record);
        EXPECT_EQ(result, TurnCompletionPushResult::sent(Outcome::sent()));
        EXPECT_EQ(registrar->count(false), renews ? 1 : 0) << secondsLeft;
        EXPECT_EQ(registrar->calls.constLast().grant, renews ? QStringLiteral("new") : QStringLiteral("old"));
        EXPECT_EQ(patch.pushGrant, registrar->calls.constLast().grant);
        EXPECT_EQ(patch.expectedDeviceToken, record.apnsDeviceToken);
    }
}

TEST_F(PushDeliveryTest, AFailedRenewalStillPushesTheOldGrantAfterThreeAttempts)
{
    registrar->outcomes = {Outcome::sent()};
    PairedPhone record = phone();
    // An empty grant asks for renewal yet still counts as a grant, so it is pushed once renewal
    // has failed. An absent one, tried below, ends in a skip.
    record.pushGrant = QString();
    const auto [result, patch] = deliver(record);
    EXPECT_EQ(result.kind, PushDeliveryKind::sent);
    // Three registration attempts and then one push. Only the first two gaps are waits between
    // attempts, so the third is not compared.
    ASSERT_EQ(registrar->calls.size(), 4);
    EXPECT_EQ(gapsMs().first(2), (QList<qint64>{200, 400}));
    EXPECT_EQ(registrar->calls.constLast().grant, QString());
    EXPECT_EQ(linesStarting(QStringLiteral("push renewal failed for a1b2c3d4: relay unreachable")), 1);

    registrar->calls.clear();
    record.pushGrant.reset();
    EXPECT_EQ(deliver(record).first, TurnCompletionPushResult::of(PushDeliveryKind::skippedNoGrant));
    EXPECT_EQ(registrar->count(true), 0);
}

TEST_F(PushDeliveryTest, AGrantWithoutOriginIsSkippedWithoutRegistering)
{
    PairedPhone record = phone();
    // Unlike a grant that is empty or about to expire, a missing origin does not lead to a
    // registration.
    record.pushGrantOrigin.reset();
    const auto [result, patch] = deliver(record);
    EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::skippedNoGrant));
    EXPECT_EQ(patch.expectedDeviceToken, std::nullopt);
    EXPECT_TRUE(registrar->calls.isEmpty());
}

TEST_F(PushDeliveryTest, ThreeFailedPushesGiveSendFailedAfterWaitsOf200And400Ms)
{
    // No outcome is scripted, so each push throws. The grant survives in the patch, because an
    // unreachable relay says nothing about its validity.
    const auto [result, patch] = deliver(phone());
    EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::sendFailed));
    EXPECT_EQ(registrar->count(true), 3);
    EXPECT_EQ(gapsMs(), (QList<qint64>{200, 400}));
    EXPECT_EQ(patch, (TurnCompletionGrantPatch{phone().pushGrant, phone().pushGrantExpiresAt, phone().pushGrantOrigin,
                                               phone().apnsDeviceToken, false}));
    // The three failures are reported together in one line, not one per attempt.
    EXPECT_EQ(linesStarting(QStringLiteral("push send failed for a1b2c3d4: relay unreachable")), 1);
}

TEST_F(PushDeliveryTest, ARejectedGrantIsRegisteredOnceAndTheSamePushSentAgain)
{
    registrar->registrations = {grantFor(QStringLiteral("fresh"))};
    registrar->outcomes = {Outcome::grantInvalid(QStringLiteral("grant_expired")), Outcome::sent()};
    const auto [result, patch] = deliver(phone());
    EXPECT_EQ(result, TurnCompletionPushResult::sent(Outcome::sent()));
    // The calls are the rejected push, the registration and the resend, in that order.
    ASSERT_EQ(registrar->calls.size(), 3);
    EXPECT_EQ(registrar->count(false), 1);
    const auto &first = registrar->calls.at(0);
    const auto &resend = registrar->calls.at(2);
    EXPECT_EQ(resend.grant, QStringLiteral("fresh"));
    // Sealing the same content twice gives different bytes, so equal payloads show that the sealed
    // payload was reused and not made again.
    EXPECT_EQ(resend.payload, first.payload);
    EXPECT_EQ(resend.expiration, first.expiration);
    // The 1 is the wall clock's second read, and 3,600 seconds give the push an hour to be
    // delivered.
    EXPECT_EQ(first.expiration, wallStart.toSecsSinceEpoch() + 1 + 3'600);
    EXPECT_EQ(patch.pushGrant, QStringLiteral("fresh"));

    // Turned down again: the grant goes, and no third registration follows.
    registrar->calls.clear();
    registrar->outcomes = {Outcome::grantInvalid(QStringLiteral("invalid_grant"))};
    const auto [again, cleared] = deliver(phone());
    // The result kind sent means that the relay answered; the answer inside may still be a
    // refusal.
    EXPECT_EQ(again, TurnCompletionPushResult::sent(Outcome::grantInvalid(QStringLiteral("invalid_grant"))));
    EXPECT_EQ(registrar->count(false), 1);
    EXPECT_EQ(cleared, (TurnCompletionGrantPatch{std::nullopt, std::nullopt, std::nullopt, phone().apnsDeviceToken, false}));
}

TEST_F(PushDeliveryTest, AGrantOfAnotherOriginKeepsItsGrantWhenReRegistrationFails)
{
    registrar->outcomes = {Outcome::originMismatch(QStringLiteral("https://relay.test"), QStringLiteral("https://old"))};
    const auto [result, patch] = deliver(phone());
    EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::sendFailed));
    EXPECT_EQ(registrar->count(false), 3);
    // Here no new grant could be had, so the old one is kept; a grant is cleared only after the
    // relay has turned down its replacement too, or reports the device as unregistered.
    EXPECT_EQ(patch.pushGrant, QStringLiteral("old"));
    EXPECT_EQ(patch.pushGrantOrigin, QStringLiteral("https://relay.test"));
    EXPECT_EQ(linesStarting(QStringLiteral("push send failed for a1b2c3d4")), 1);
    // A registration that fails while a push is being repaired is logged as a failed send, not as
    // a failed renewal.
    EXPECT_EQ(linesStarting(QStringLiteral("push renewal failed")), 0);
}

TEST_F(PushDeliveryTest, RelayAnswersEndInTheirPatch)
{
    const PairedPhone record = phone();
    const struct
    {
        Outcome outcome;
        TurnCompletionGrantPatch patch;
    } cases[] = {
        {Outcome::unregistered(), {std::nullopt, std::nullopt, std::nullopt, record.apnsDeviceToken, true}},
        {Outcome::failed(500, QStringLiteral("down")),
         {record.pushGrant, record.pushGrantExpiresAt, record.pushGrantOrigin, record.apnsDeviceToken, false}},
    };
    for (const auto &c : cases) {
        registrar->calls.clear();
        registrar->outcomes = {c.outcome};
        const auto [result, patch] = deliver(record);
        EXPECT_EQ(result, TurnCompletionPushResult::sent(c.outcome));
        EXPECT_EQ(patch, c.patch);
        // An answer from the relay is final, even status 500; only calls that throw are attempted
        // again.
        EXPECT_EQ(registrar->calls.size(), 1) << "never retried";
    }
}

TEST_F(PushDeliveryTest, ContentThatCannotBeSealedIsNeverSent)
{
    TurnCompletionPushDelivery made = delivery();
    PushNotificationContent big = content();
    // The body alone is longer than the 1,020 bytes that fit in the padded block.
    big.body = QString(1'100, QLatin1Char('b'));
    // Nothing steps the clock here, so the failure has to come back without a wait for another
    // attempt.
    const auto [result, patch] = runSync(made.deliver(phone(), big, QByteArray(32, 'i')));
    EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::sendFailed));
    EXPECT_EQ(patch.expectedDeviceToken, phone().apnsDeviceToken);
    EXPECT_TRUE(registrar->calls.isEmpty());
}

TEST_F(PushDeliveryTest, CancellingDuringAWaitEndsTheSendAtOnce)
{
    const CancellationToken token = CancellationToken::create();
    const TurnCompletionPushDelivery made = delivery();
    auto run = [&made, token](CancellationToken) -> QCoro::Task<std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch>> {
        co_return co_await made.deliver(phone(), content(), QByteArray(32, 'i'), token);
    };
    auto task = startTask(std::move(run));
    // One pending timer shows that the first push has failed and the delivery is in its wait.
    // Cancelling earlier would test another path.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() == 1; }));
    token.cancel();
    const auto [result, patch] = runSync(task.result());
    EXPECT_EQ(result, TurnCompletionPushResult::of(PushDeliveryKind::sendFailed));
    EXPECT_EQ(registrar->count(true), 1);
    // The log names the cancellation as the reason, not the relay error that led to the wait.
    EXPECT_EQ(linesStarting(QStringLiteral("push send failed for a1b2c3d4: ") + CancellationError().description()), 1);
}

} // namespace
} // namespace nemba::test
