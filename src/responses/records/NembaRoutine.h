#pragma once

#include "NembaRoutineTiming.h"

#include "BackendRoutine.h"
#include "BackendRoutineActions.h"
#include "BackendRoutineDraft.h"
#include "BackendRoutineRun.h"
#include "BackendRunOutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// The run outcome an API outcome text names: "ok", "failed" (with `message`)
// or "skipped"; none for any other text, and the message is then dropped.
[[nodiscard]] std::optional<BackendRunOutcome> runOutcomeFromNemba(const std::optional<QString> &outcome,
                                                                   const std::optional<QString> &message);

// A routine as the agent API reports it. Everything but "id" is optional;
// dates follow the carrier.
struct NembaRoutine
{
    QString id;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<QString> prompt;
    std::optional<NembaRoutineTiming> timing;
    // Missing counts as enabled.
    std::optional<bool> enabled;
    std::optional<QString> status;
    // The reason of "disabled_by_backend".
    std::optional<QString> statusReason;
    std::optional<QDateTime> nextRunAt;
    // Only when true does "last_run_at" say anything about the last run.
    std::optional<bool> reportsLastRun;
    std::optional<QDateTime> lastRunAt;
    std::optional<QString> lastOutcome;
    // The message of a failed last outcome.
    std::optional<QString> lastError;
    std::optional<QString> originSessionID;
    std::optional<QStringList> allowedActions;
    std::optional<bool> systemOwned;
    std::optional<bool> deliveredElsewhere;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    // Unknown texts fall back: status to scheduled, outcome to none, actions
    // are skipped, a timing kind becomes other.
    [[nodiscard]] BackendRoutine backendRoutine() const;
    [[nodiscard]] static NembaRoutine fromBackend(const BackendRoutine &routine);
    // "edit", "pause", "resume", "run_now", "delete" for the bits set, in that order.
    [[nodiscard]] static QStringList actionNames(BackendRoutineActions actions);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaRoutine fromJson(const JsonNode &node);

    friend bool operator==(const NembaRoutine &, const NembaRoutine &) = default;
};

// The body of a routine create or edit; converts field for field.
struct NembaRoutineDraft
{
    QString name;
    std::optional<QString> description;
    QString prompt;
    NembaRoutineTiming timing;
    bool enabled = false;
    std::optional<QString> originSessionID;

    [[nodiscard]] BackendRoutineDraft backendDraft() const;
    [[nodiscard]] static NembaRoutineDraft fromBackend(const BackendRoutineDraft &draft);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaRoutineDraft fromJson(const JsonNode &node);

    friend bool operator==(const NembaRoutineDraft &, const NembaRoutineDraft &) = default;
};

// One run of a routine.
struct NembaRoutineRun
{
    QString id;
    QString routineID;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    std::optional<QString> outcome;
    // The message of a failed run.
    std::optional<QString> error;
    std::optional<QString> sessionID;
    std::optional<QString> summary;

    [[nodiscard]] BackendRoutineRun backendRun() const;
    [[nodiscard]] static NembaRoutineRun fromBackend(const BackendRoutineRun &run);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaRoutineRun fromJson(const JsonNode &node);

    friend bool operator==(const NembaRoutineRun &, const NembaRoutineRun &) = default;
};

} // namespace nemba
