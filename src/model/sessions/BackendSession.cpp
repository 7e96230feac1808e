/*
 * Compares and hashes session records over their full contents, not just the identifier, so the
 * same session listed again with a new title or message count is unequal to the earlier record.
 */
#include "BackendSession.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

bool operator==(const BackendSession &a, const BackendSession &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.title, b.title) && a.updatedAt == b.updatedAt
        && canonicallyEqual(a.parentID, b.parentID) && a.origin == b.origin
        && canonicallyEqual(a.routineID, b.routineID) && a.isFinished == b.isFinished
        && a.messageCount == b.messageCount && a.configuration == b.configuration;
}

// Feeds in the fields that equality compares; a field added to the struct belongs in both
// functions.
size_t qHash(const BackendSession &session, size_t seed)
{
    return RecordHasher(seed)
        .add(session.id)
        .add(session.title)
        .add(session.updatedAt)
        .add(session.parentID)
        .add(session.origin)
        .add(session.routineID)
        .add(session.isFinished)
        .add(session.messageCount)
        .add(session.configuration)
        .value();
}

} // namespace nemba
