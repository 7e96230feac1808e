/*
 * Builds failures and compares and hashes outcomes by kind and message, so a failure without a
 * message differs from ok.
 */
#include "BackendRunOutcome.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

BackendRunOutcome BackendRunOutcome::failed(std::optional<QString> message)
{
    return BackendRunOutcome(Kind::failed, std::move(message));
}

bool operator==(const BackendRunOutcome &a, const BackendRunOutcome &b)
{
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_message, b.m_message);
}

size_t qHash(const BackendRunOutcome &outcome, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(outcome.kind());
    // The factories give ok and skipped no message, so leaving it out here loses nothing.
    if (outcome.kind() == BackendRunOutcome::Kind::failed)
        hasher.add(outcome.failureMessage());
    return hasher.value();
}

} // namespace nemba
