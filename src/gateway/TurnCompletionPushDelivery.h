#pragma once

#include "PairedPhone.h"
#include "PushContent.h"
#include "PushRecords.h"
#include "PushRelay.h"

#include "DeadlineClock.h"

#include "foundation/async/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <utility>

namespace nemba {

// Delivers one finished turn to one device: renews a grant that is missing or
// close to expiry, seals the content with the device's key, pushes with a few
// retries and re-registers once when the relay turns the grant down. It works
// on a copy of the device's record; what changed comes back as a patch.
struct TurnCompletionPushDelivery
{
    static constexpr int attempts = 3;
    static constexpr qint64 expirationSeconds = 3'600;

    std::shared_ptr<PushRelayRegistering> registrar;
    std::function<QDateTime()> now;
    // The wait after failed attempt n (from 1).
    std::function<Duration(int attempt)> retryDelay;
    // The retry waits run on it (the boot clock: it counts through sleep).
    std::shared_ptr<DeadlineClock> clock;

    // The gateway's: the wall clock and waits of 200 ms times the attempt.
    [[nodiscard]] static TurnCompletionPushDelivery live(std::shared_ptr<PushRelayRegistering> registrar,
                                                         std::shared_ptr<DeadlineClock> clock);

    // Never throws; cancelling `token` ends a retry wait at once.
    [[nodiscard]] QCoro::Task<std::pair<TurnCompletionPushResult, TurnCompletionGrantPatch>> deliver(
        PairedPhone phone, PushNotificationContent content, QByteArray identityKey, CancellationToken token = {}) const;
};

} // namespace nemba
