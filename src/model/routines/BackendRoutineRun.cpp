/*
 * Compares and hashes runs by their whole content, not by `id` alone, so a run that has since
 * finished no longer equals its earlier record.
 */
#include "BackendRoutineRun.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

bool operator==(const BackendRoutineRun &a, const BackendRoutineRun &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.routineID, b.routineID) && a.startedAt == b.startedAt
        && a.finishedAt == b.finishedAt && a.outcome == b.outcome && canonicallyEqual(a.sessionID, b.sessionID)
        && canonicallyEqual(a.summary, b.summary);
}

size_t qHash(const BackendRoutineRun &run, size_t seed)
{
    // Adds only fields that equality compares, since equal runs must hash alike.
    return RecordHasher(seed)
        .add(run.id)
        .add(run.routineID)
        .add(run.startedAt)
        .add(run.finishedAt)
        .add(run.outcome)
        .add(run.sessionID)
        .add(run.summary)
        .value();
}

} // namespace nemba
