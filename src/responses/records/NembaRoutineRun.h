#pragma once

#include "BackendRoutineRun.h"
#include "BackendRunOutcome.h"
#include "foundation/data/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// The run outcome an API outcome text names: "ok", "failed" (with `message`)
// or "skipped"; none for any other text, and the message is then dropped.
[[nodiscard]] std::optional<BackendRunOutcome> runOutcomeFromNemba(const std::optional<QString> &outcome,
                                                                   const std::optional<QString> &message);

// An outcome as the API writes it: "ok", "skipped", or "failed" with its
// message (none without one); neither text for no outcome.
struct RunOutcomeTexts
{
    std::optional<QString> outcome;
    std::optional<QString> message;
};
[[nodiscard]] RunOutcomeTexts runOutcomeTexts(const std::optional<BackendRunOutcome> &outcome);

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
