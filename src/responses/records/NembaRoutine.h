#pragma once

#include "NembaRoutineDraft.h"
#include "NembaRoutineRun.h"
#include "NembaRoutineTiming.h"

#include "BackendRoutine.h"
#include "BackendRoutineActions.h"
#include "BackendRunOutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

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

} // namespace nemba
