/*
 * Gives a status its reason, equality and hash, exposing the reason for one kind only.
 */
#include "BackendRoutineStatus.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

std::optional<QString> BackendRoutineStatus::reason() const
{
    if (m_kind == Kind::disabledByBackend)
        return m_reason;
    return std::nullopt;
}

bool operator==(const BackendRoutineStatus &a, const BackendRoutineStatus &b)
{
    // Only disabledByBackend() passes a reason in, so for two other statuses the kind decides.
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_reason, b.m_reason);
}

size_t qHash(const BackendRoutineStatus &status, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(status.kind());
    if (const auto reason = status.reason())
        hasher.add(*reason);
    return hasher.value();
}

} // namespace nemba
