#pragma once

#include "BackendRoutineTiming.h"
#include "foundation/data/Json.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace nemba {

// When a routine runs, as the agent API describes it. "kind" is "once",
// "every", "cron" or "other"; any other text is kept, and read as other.
// Dates follow the carrier.
struct NembaRoutineTiming
{
    QString kind;
    std::optional<QDateTime> at;
    std::optional<qint64> everyMs;
    std::optional<QDateTime> anchorAt;
    std::optional<QString> expression;
    // A time-zone identifier.
    std::optional<QString> timeZone;
    // A description for people.
    std::optional<QString> display;

    // The first case whose keys are there decides: once with "at", every with
    // "every_ms", cron with "expression"; anything else is other with the
    // display text. Keys the case does not use are dropped.
    [[nodiscard]] BackendRoutineTiming backendTiming() const;
    // Writes the display text of once, every and cron; an interval in whole
    // milliseconds, truncated toward zero.
    [[nodiscard]] static NembaRoutineTiming fromBackend(const BackendRoutineTiming &timing);
    // "once at <date and time>", "every <duration>", the cron expression, or
    // the other text, formatted in `locale` with times in `zone`.
    [[nodiscard]] static QString displayText(const BackendRoutineTiming &timing, const QLocale &locale = QLocale(),
                                             const QTimeZone &zone = QTimeZone::systemTimeZone());

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaRoutineTiming fromJson(const JsonNode &node);

    friend bool operator==(const NembaRoutineTiming &, const NembaRoutineTiming &) = default;
};

} // namespace nemba
