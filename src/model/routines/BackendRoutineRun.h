#pragma once

#include "BackendRunOutcome.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// One run of a routine; lists identify runs by `id`.
struct BackendRoutineRun
{
    QString id;
    QString routineID;
    // None while queued.
    std::optional<QDateTime> startedAt;
    // None while running, or when the back end does not report it.
    std::optional<QDateTime> finishedAt;
    std::optional<BackendRunOutcome> outcome;
    // The session that holds the run's transcript.
    std::optional<QString> sessionID;
    // A short description from the back end for the list of runs.
    std::optional<QString> summary;

    friend bool operator==(const BackendRoutineRun &a, const BackendRoutineRun &b);
};

[[nodiscard]] size_t qHash(const BackendRoutineRun &run, size_t seed = 0);

} // namespace nemba
