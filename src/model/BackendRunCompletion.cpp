/*
 * Compares and hashes a run's completion by kind and instant. The hash takes the instant only for
 * the kind that exposes it, while equality compares the stored one for every kind, so equal
 * completions still hash alike.
 */
#include "BackendRunCompletion.h"

#include "RecordHasher.h"

namespace nemba {

std::optional<QDateTime> BackendRunCompletion::instant() const
{
    if (m_kind == Kind::at)
        return m_instant;
    return std::nullopt;
}

bool operator==(const BackendRunCompletion &a, const BackendRunCompletion &b)
{
    return a.m_kind == b.m_kind && a.m_instant == b.m_instant;
}

size_t qHash(const BackendRunCompletion &completion, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(completion.kind());
    if (const auto instant = completion.instant())
        hasher.add(*instant);
    return hasher.value();
}

} // namespace nemba
