/*
 * Builds, compares and hashes the timing cases held in one variant. The factories return a case
 * struct and let the implicit constructors wrap it, and the variant's defaulted == reaches the
 * operators defined here for Cron and Other.
 */
#include "BackendRoutineTiming.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

bool operator==(const BackendRoutineTiming::Cron &a, const BackendRoutineTiming::Cron &b)
{
    // Two absent zones match, but an absent zone never equals an explicit one, even if the back
    // end's own zone happens to be the same.
    return canonicallyEqual(a.expression, b.expression) && a.timeZone == b.timeZone;
}

bool operator==(const BackendRoutineTiming::Other &a, const BackendRoutineTiming::Other &b)
{
    return canonicallyEqual(a.display, b.display);
}

BackendRoutineTiming BackendRoutineTiming::once(QDateTime at)
{
    return Once{std::move(at)};
}

BackendRoutineTiming BackendRoutineTiming::every(std::chrono::nanoseconds interval,
                                                    std::optional<QDateTime> anchor)
{
    return Every{interval, std::move(anchor)};
}

BackendRoutineTiming BackendRoutineTiming::cron(QString expression, std::optional<QTimeZone> timeZone)
{
    return Cron{std::move(expression), std::move(timeZone)};
}

BackendRoutineTiming BackendRoutineTiming::other(QString display)
{
    return Other{std::move(display)};
}

size_t qHash(const BackendRoutineTiming &timing, size_t seed)
{
    RecordHasher hasher(seed);
    // kind() is the variant's index, so Kind and the variant's alternatives must keep the same
    // order.
    hasher.add(timing.kind());
    std::visit(
        [&hasher](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // The last branch takes whatever case is left, now Other, so a new case needs a branch
            // of its own.
            if constexpr (std::is_same_v<T, BackendRoutineTiming::Once>)
                hasher.add(value.at);
            else if constexpr (std::is_same_v<T, BackendRoutineTiming::Every>)
                hasher.add(value.interval).add(value.anchor);
            else if constexpr (std::is_same_v<T, BackendRoutineTiming::Cron>)
                hasher.add(value.expression).add(value.timeZone);
            else
                hasher.add(value.display);
        },
        timing.value());
    return hasher.value();
}

} // namespace nemba
