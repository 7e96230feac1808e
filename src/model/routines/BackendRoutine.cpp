/*
 * Builds routine records and gives them value equality and a hash to match. Text fields are
 * compared through canonicallyEqual and the rest with their own ==, while the hash feeds the same
 * fields to RecordHasher. The two functions change together: a field hashed but not compared could
 * give equal routines different hashes and break lookups in hashed containers.
 */
#include "BackendRoutine.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

// `id` is copied, not moved, because the next initializer still reads the parameter as the
// fallback name. With id "r1", a missing name gives "r1", while a present but empty name stays
// empty.
BackendRoutine::BackendRoutine(QString id, std::optional<QString> name, std::optional<QString> description,
                               std::optional<QString> prompt, BackendRoutineTiming timing, bool isEnabled,
                               BackendRoutineStatus status, std::optional<QDateTime> nextRunAt,
                               BackendRunCompletion lastRun, std::optional<BackendRunOutcome> lastOutcome,
                               std::optional<QString> originSessionID, BackendRoutineActions allowedActions,
                               bool isSystemOwned, std::optional<bool> deliveredElsewhere,
                               std::optional<QDateTime> createdAt, std::optional<QDateTime> updatedAt)
    : id(id)
    , name(name.value_or(id))
    , description(std::move(description))
    , prompt(std::move(prompt))
    , timing(std::move(timing))
    , isEnabled(isEnabled)
    , status(std::move(status))
    , nextRunAt(std::move(nextRunAt))
    , lastRun(std::move(lastRun))
    , lastOutcome(std::move(lastOutcome))
    , originSessionID(std::move(originSessionID))
    , allowedActions(allowedActions)
    , isSystemOwned(isSystemOwned)
    , deliveredElsewhere(deliveredElsewhere)
    , createdAt(std::move(createdAt))
    , updatedAt(std::move(updatedAt))
{
}

bool operator==(const BackendRoutine &a, const BackendRoutine &b)
{
    // Every field takes part, so two records of one routine differ as soon as its status or
    // updatedAt does; compare `id` alone to ask whether they describe the same routine.
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.name, b.name)
        && canonicallyEqual(a.description, b.description) && canonicallyEqual(a.prompt, b.prompt)
        && a.timing == b.timing && a.isEnabled == b.isEnabled && a.status == b.status && a.nextRunAt == b.nextRunAt
        && a.lastRun == b.lastRun && a.lastOutcome == b.lastOutcome
        && canonicallyEqual(a.originSessionID, b.originSessionID) && a.allowedActions == b.allowedActions
        && a.isSystemOwned == b.isSystemOwned && a.deliveredElsewhere == b.deliveredElsewhere
        && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt;
}

size_t qHash(const BackendRoutine &routine, size_t seed)
{
    return RecordHasher(seed)
        .add(routine.id)
        .add(routine.name)
        .add(routine.description)
        .add(routine.prompt)
        .add(routine.timing)
        .add(routine.isEnabled)
        .add(routine.status)
        .add(routine.nextRunAt)
        .add(routine.lastRun)
        .add(routine.lastOutcome)
        .add(routine.originSessionID)
        .add(routine.allowedActions)
        .add(routine.isSystemOwned)
        .add(routine.deliveredElsewhere)
        .add(routine.createdAt)
        .add(routine.updatedAt)
        .value();
}

} // namespace nemba
