/*
 * Compares and hashes sessions over the same nine fields, so equality means the whole record is
 * unchanged and not merely that the ids match. A session whose title or message count changes no
 * longer equals its earlier copy.
 */
#include "BackendSession.h"

#include "CanonicalFields.h"

namespace nemba {

bool operator==(const BackendSession &a, const BackendSession &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.title, b.title) && a.updatedAt == b.updatedAt
        && canonicallyEqual(a.parentID, b.parentID) && a.origin == b.origin
        && canonicallyEqual(a.routineID, b.routineID) && a.isFinished == b.isFinished
        && a.messageCount == b.messageCount && a.configuration == b.configuration;
}

size_t qHash(const BackendSession &session, size_t seed)
{
    seed = canonical::hash(session.id, seed);
    seed = canonical::hash(session.title, seed);
    seed = canonical::hashOptional(session.updatedAt, seed);
    seed = canonical::hash(session.parentID, seed);
    seed = canonical::hashOptional(session.origin, seed);
    seed = canonical::hash(session.routineID, seed);
    seed = canonical::hashOptional(session.isFinished, seed);
    // Presence is folded before the value: an unknown count folds a single 0, while a known count
    // of 0 folds 1 and then 0, which keeps the two cases apart.
    seed = canonical::hashOptional(session.messageCount, seed);
    return qHash(session.configuration, seed);
}

} // namespace nemba
