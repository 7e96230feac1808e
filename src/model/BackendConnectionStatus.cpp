/*
 * Offers the stored text as a reason only for the offline and unavailable kinds, whereas equality
 * compares that text for every kind.
 */
#include "BackendConnectionStatus.h"

#include "foundation/Text.h"

namespace nemba {

std::optional<QString> BackendConnectionStatus::reason() const
{
    if (m_kind == Kind::offline || m_kind == Kind::unavailable)
        return nonBlank(m_text);
    return std::nullopt;
}

bool operator==(const BackendConnectionStatus &a, const BackendConnectionStatus &b)
{
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_text, b.m_text);
}

} // namespace nemba
