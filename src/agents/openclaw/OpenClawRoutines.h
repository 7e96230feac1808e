#pragma once

#include "BackendRoutine.h"
#include "BackendRoutineDraft.h"
#include "BackendRoutineRun.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// OpenClaw's cron jobs read as routines, and routine drafts written as its
// job parameters. Pure functions: the back end does the requests.

namespace nemba::openclaw {

inline constexpr int cronPageSize = 200;
// Pages of one pass over the job list (200,000 jobs); a gateway announcing
// pages without end is read no further.
inline constexpr int maxCronPages = 1000;
inline constexpr int maxRunsLimit = 200;

// The routine methods among the gateway's advertised ones.
[[nodiscard]] QSet<QString> routineMethods(const QSet<QString> &advertised);

// A time number: above 1e10 milliseconds since 1970, else seconds.
[[nodiscard]] std::optional<QDateTime> epochDate(const QJsonValue &value);

[[nodiscard]] std::optional<BackendRoutine> routineFromJob(const QJsonValue &job, const QSet<QString> &routineMethods);
[[nodiscard]] BackendRoutineTiming timingFromSchedule(const QJsonObject &schedule);
// Throws `unsupported` for a timing of the other case.
[[nodiscard]] QJsonObject scheduleFromTiming(const BackendRoutineTiming &timing);
[[nodiscard]] QJsonObject cronAddParams(const BackendRoutineDraft &draft, const QString &agentID);
[[nodiscard]] QJsonObject cronPatch(const BackendRoutineDraft &draft);
[[nodiscard]] bool isManagedJob(const std::optional<QString> &payloadKind, const std::optional<QString> &declarationKey,
                                const std::optional<QString> &description);
[[nodiscard]] bool deliversElsewhere(const std::optional<QString> &mode, const std::optional<QString> &lastDeliveryStatus);
[[nodiscard]] std::optional<std::int64_t> nextCronOffset(const QJsonObject &reply, std::int64_t offset, qsizetype jobCount);
// The job a create or update reply holds.
[[nodiscard]] QJsonValue replyJob(const QJsonValue &reply);
[[nodiscard]] BackendRoutineRun runStartFromReply(const QJsonValue &reply, const QString &routineID);
[[nodiscard]] QString runRefusalText(const std::optional<QString> &reason);
[[nodiscard]] std::optional<BackendRoutineRun> runFromEntry(const QJsonValue &entry, const QString &routineID);

} // namespace nemba::openclaw
