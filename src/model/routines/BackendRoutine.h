#pragma once

#include "BackendRoutineActions.h"
#include "BackendRoutineStatus.h"
#include "BackendRoutineTiming.h"
#include "BackendRunCompletion.h"
#include "BackendRunOutcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// One routine as its back end reports it; lists identify routines by `id`.
struct BackendRoutine
{
    BackendRoutine() = default;
    // A routine built without a name takes its id as name; an empty name stays.
    BackendRoutine(QString id, std::optional<QString> name, std::optional<QString> description,
                   std::optional<QString> prompt, BackendRoutineTiming timing, bool isEnabled,
                   BackendRoutineStatus status, std::optional<QDateTime> nextRunAt, BackendRunCompletion lastRun,
                   std::optional<BackendRunOutcome> lastOutcome, std::optional<QString> originSessionID,
                   BackendRoutineActions allowedActions, bool isSystemOwned, std::optional<bool> deliveredElsewhere,
                   std::optional<QDateTime> createdAt, std::optional<QDateTime> updatedAt);

    QString id;
    QString name;
    std::optional<QString> description;
    // May be a shortened preview; none when the back end does not report it.
    std::optional<QString> prompt;
    BackendRoutineTiming timing = BackendRoutineTiming::other(QString());
    // False while paused.
    bool isEnabled = false;
    BackendRoutineStatus status;
    std::optional<QDateTime> nextRunAt;
    BackendRunCompletion lastRun;
    std::optional<BackendRunOutcome> lastOutcome;
    // The session whose chat receives the answers of its runs.
    std::optional<QString> originSessionID;
    BackendRoutineActions allowedActions;
    // Maintained by the back end itself; never edited or deleted by the user.
    bool isSystemOwned = false;
    // True: results also go somewhere outside the app; false: nowhere else;
    // none: the back end does not say.
    std::optional<bool> deliveredElsewhere;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    friend bool operator==(const BackendRoutine &a, const BackendRoutine &b);
};

[[nodiscard]] size_t qHash(const BackendRoutine &routine, size_t seed = 0);

} // namespace nemba
