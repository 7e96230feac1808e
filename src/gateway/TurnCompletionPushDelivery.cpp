/*
 * Runs one push as a coroutine over its own copy of the phone record: a grant renewal if one is
 * due, the sealing, a first push and, when the relay turns down the grant or its origin, one
 * registration and a second push. Relay calls go through a retry loop that repeats on exceptions
 * only; an outcome the relay returns counts as an answer. Each result comes with a patch built
 * from the copy, so a new or cleared grant reaches the caller even when the send failed.
 */
#include "TurnCompletionPushDelivery.h"

#include "GatewayLog.h"

#include "foundation/system/NembaError.h"

#include <exception>

namespace nemba {

namespace {

using Outcome = PushRelayOutcome::Kind;
using Result = TurnCompletionPushResult;

// Up to `attempts` calls of `operation`, waiting retryDelay(n) after failed
// attempt n; the last error, or the wait's own, ends it.
template<typename T>
QCoro::Task<T> retrying(std::function<QCoro::Task<T>()> operation, const TurnCompletionPushDelivery &delivery,
                        CancellationToken token)
{
    // With 3 attempts and the live delays: call, wait 200 ms, call, wait 400 ms, call, then
    // rethrow. There is no wait after the last failure.
    for (int attempt = 1;; ++attempt) {
        // Carried out of the handler because co_await is not allowed inside a catch block, and the
        // wait below needs it.
        std::exception_ptr error;
        try {
            co_return co_await operation();
        } catch (...) {
            error = std::current_exception();
        }
        if (attempt >= TurnCompletionPushDelivery::attempts)
            std::rethrow_exception(error);
        const Instant until = delivery.clock->now() + delivery.retryDelay(attempt);
        co_await delivery.clock->sleep(until, token);
    }
}

void storeGrant(PairedPhone &phone, const PushRegistration &registration)
{
    phone.pushGrant = registration.grant.grant;
    phone.pushGrantExpiresAt = QDateTime::fromSecsSinceEpoch(registration.grant.expiresAt, Qt::UTC);
    phone.pushGrantOrigin = registration.origin;
}

void clearGrant(PairedPhone &phone)
{
    phone.pushGrant.reset();
    phone.pushGrantExpiresAt.reset();
    phone.pushGrantOrigin.reset();
}

TurnCompletionGrantPatch patchOf(const PairedPhone &phone, std::optional<QByteArray> expectedToken, bool clearsToken)
{
    return {phone.pushGrant, phone.pushGrantExpiresAt, phone.pushGrantOrigin, std::move(expectedToken), clearsToken};
}

} // namespace

TurnCompletionPushDelivery TurnCompletionPushDelivery::live(std::shared_ptr<PushRelayRegistering> registrar,
                                                            std::shared_ptr<DeadlineClock> clock)
{
    return {std::move(registrar), [] { return QDateTime::currentDateTimeUtc(); },
            [](int attempt) -> Duration { return std::chrono::milliseconds(200) * attempt; }, std::move(clock)};
}

QCoro::Task<std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch>> TurnCompletionPushDelivery::deliver(
    PairedPhone phone, PushNotificationContent content, QByteArray identityKey, CancellationToken token) const
{
    using Answer = std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch>;
    // Both values are dereferenced further down, so this check must stay ahead of them.
    if (!phone.apnsDeviceToken || !phone.notificationKey)
        co_return Answer{Result::of(Result::Kind::skippedNoRegistration), patchOf(phone, std::nullopt, false)};

    const QString who = shortID(phone.id);
    // Copied now because finish() may reset the phone's token, while the patch still has to name
    // the one pushed to.
    const QByteArray token_ = *phone.apnsDeviceToken;
    const auto warnSend = [&](std::exception_ptr error) {
        logWarning(QStringLiteral("push send failed for %1: %2").arg(who, describeError(error)), lcGatewayPush());
    };
    const auto failed = [&] { return Answer{Result::of(Result::Kind::sendFailed), patchOf(phone, token_, false)}; };

    // Holds `this`, as the push functions do, so the delivery object must outlive the task.
    std::function<QCoro::Task<PushRegistration>()> registering = [this, token_, phone, identityKey] {
        return registrar->register_(token_, phone.pushEnvironment, phone.pushTopic, identityKey);
    };

    if (needsPushGrantRenewal(phone, now())) {
        std::exception_ptr error;
        try {
            const PushRegistration renewed = co_await retrying(registering, *this, token);
            storeGrant(phone, renewed);
        } catch (...) {
            error = std::current_exception();
        }
        // Not final: a failed renewal leaves the old grant in `phone`, and the push goes on with
        // it if there is one.
        if (error)
            logWarning(QStringLiteral("push renewal failed for %1: %2").arg(who, describeError(error)),
                       lcGatewayPush());
    }
    if (!phone.pushGrant || !phone.pushGrantOrigin)
        co_return Answer{Result::of(Result::Kind::skippedNoGrant), patchOf(phone, std::nullopt, false)};

    QByteArray payload;
    try {
        // Sealed once, outside the retry loop: a failure here ends the delivery without a push.
        payload = content.sealedPayload(*phone.notificationKey);
    } catch (...) {
        warnSend(std::current_exception());
        co_return failed();
    }
    // Fixed before the first push, so retries do not extend it: a delivery that gets here at
    // second 1,000 expires at 4,600 on each attempt.
    const qint64 expiration = now().toSecsSinceEpoch() + expirationSeconds;

    // Copies the grant and origin as they are at this moment. After storeGrant() it has to be
    // called again, or the push would still carry the old grant.
    const auto pushOnce = [&](const PairedPhone &current) -> std::function<QCoro::Task<PushRelayOutcome>()> {
        return [this, grant = *current.pushGrant, origin = *current.pushGrantOrigin, payload, expiration,
                identityKey] {
            return registrar->push(grant, origin, payload, QStringLiteral("alert"), 10, expiration, identityKey);
        };
    };
    // Brings the copy in line with the outcome before the patch is taken. Unregistered drops the
    // token and the grant and marks the token for clearing; an invalid grant drops only the grant;
    // other outcomes change nothing.
    const auto finish = [&](const PushRelayOutcome &outcome) {
        if (outcome.kind == Outcome::unregistered) {
            phone.apnsDeviceToken.reset();
            clearGrant(phone);
        } else if (outcome.kind == Outcome::grantInvalid) {
            clearGrant(phone);
        }
        return Answer{Result::sent(outcome), patchOf(phone, token_, outcome.kind == Outcome::unregistered)};
    };

    PushRelayOutcome first;
    std::exception_ptr error;
    const auto firstPush = pushOnce(phone);
    try {
        first = co_await retrying(firstPush, *this, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        warnSend(error);
        co_return failed();
    }
    if (first.kind != Outcome::grantInvalid && first.kind != Outcome::originMismatch)
        co_return finish(first);
    // Cleared before registering, so that if registration fails the patch no longer holds the
    // refused grant. After an origin mismatch the old grant stays in the patch until a new one
    // replaces it.
    if (first.kind == Outcome::grantInvalid)
        clearGrant(phone);

    // One forced re-registration, then the same payload and expiration again.
    try {
        const PushRegistration renewed = co_await retrying(registering, *this, token);
        storeGrant(phone, renewed);
    } catch (...) {
        error = std::current_exception();
    }
    // `error` was still null before this registration, since a failed first push has already
    // returned.
    if (error) {
        warnSend(error);
        co_return failed();
    }
    PushRelayOutcome second;
    const auto secondPush = pushOnce(phone);
    try {
        second = co_await retrying(secondPush, *this, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        warnSend(error);
        co_return failed();
    }
    // A second refusal is reported, not retried; if it is an invalid grant, the grant just stored
    // is cleared again.
    co_return finish(second);
}

} // namespace nemba
