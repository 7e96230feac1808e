#include "ConnectionTarget.h"

#include <QHashFunctions>

namespace nemba {

bool operator==(const ConnectionTarget &a, const ConnectionTarget &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    // Bot ids compare as bot ids do (canonically); computer ids as plain text.
    if (a.m_kind == ConnectionTarget::Kind::agent)
        return BackendID{a.m_id} == BackendID{b.m_id};
    return a.m_id == b.m_id;
}

size_t qHash(const ConnectionTarget &target, size_t seed)
{
    const size_t kindSeed = ::qHash(int(target.kind()), seed);
    if (target.isAgent())
        return qHash(target.backendID(), kindSeed);
    return ::qHash(target.id(), kindSeed);
}

} // namespace nemba
