#pragma once

#include "BackendRoutineTiming.h"
#include "foundation/time/Clock.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace nemba {

// A cron expression the editor can show as daily or weekly: "m h * * *" or
// "m h * * w" with plain numbers (weekday 0 is Sunday, 7 is not accepted).
class CronPattern
{
public:
    enum class Kind { daily, weekly };

    [[nodiscard]] static CronPattern daily(int hour, int minute) { return CronPattern(Kind::daily, 0, hour, minute); }
    [[nodiscard]] static CronPattern weekly(int weekday, int hour, int minute)
    {
        return CronPattern(Kind::weekly, weekday, hour, minute);
    }
    // Pieces are split at spaces only; a piece holding a tab or a newline does not read.
    [[nodiscard]] static std::optional<CronPattern> parse(const QString &expression);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // 0 (Sunday) to 6; 0 for daily.
    [[nodiscard]] int weekday() const { return m_weekday; }
    [[nodiscard]] int hour() const { return m_hour; }
    [[nodiscard]] int minute() const { return m_minute; }

    // "Daily at 9:00 AM", "Every Monday at 8:30 AM", in the user's locale.
    [[nodiscard]] QString summary(const QLocale &locale = QLocale()) const;

    friend bool operator==(const CronPattern &, const CronPattern &) = default;

private:
    CronPattern(Kind kind, int weekday, int hour, int minute)
        : m_kind(kind)
        , m_weekday(weekday)
        , m_hour(hour)
        , m_minute(minute)
    {
    }

    Kind m_kind;
    int m_weekday;
    int m_hour;
    int m_minute;
};

// The routine editor's form of a timing: every n units, daily or weekly at a
// time, once at a moment, or a custom cron expression. Built from a bot's
// timing, it gives back an untouched interval exactly as the bot sent it.
struct RoutineTimingChoice
{
    enum class Kind { every, daily, weekly, once, custom };
    enum class Unit { minutes, hours, days };

    // The interval of an every timing as the bot gave it, with what it shows as.
    struct Read
    {
        Duration interval;
        qint64 count = 0;
        Unit unit = Unit::minutes;

        friend bool operator==(const Read &, const Read &) = default;
    };

    Kind kind = Kind::daily;
    qint64 count = 1;
    Unit unit = Unit::hours;
    // Once: the moment. Daily and weekly: only its hour and minute count.
    QDateTime date;
    // A cron weekday: 0 is Sunday.
    qint64 weekday = 1;
    QString cron;
    std::optional<QDateTime> anchor;
    // None: the user's current time zone for daily and weekly.
    std::optional<QTimeZone> timeZone;
    std::optional<Read> read;

    // Daily at 09:00 today.
    RoutineTimingChoice();
    explicit RoutineTimingChoice(const BackendRoutineTiming &timing);

    // The same, with the present moment and the user's time zone given.
    [[nodiscard]] static RoutineTimingChoice makeDefault(const QDateTime &now, const QTimeZone &zone);
    [[nodiscard]] static RoutineTimingChoice from(const BackendRoutineTiming &timing, const QDateTime &now,
                                                  const QTimeZone &zone);

    // The timing to save; none when the choice does not describe one.
    [[nodiscard]] std::optional<BackendRoutineTiming> timing() const;
    [[nodiscard]] std::optional<BackendRoutineTiming> timing(const QTimeZone &zone) const;

    [[nodiscard]] static qint64 secondsPerUnit(Unit unit);
    [[nodiscard]] static QString rawValue(Kind kind);
    [[nodiscard]] static QString rawValue(Unit unit);
    [[nodiscard]] static std::optional<Kind> kindFromRaw(QStringView raw);
    [[nodiscard]] static std::optional<Unit> unitFromRaw(QStringView raw);
    [[nodiscard]] static QList<Kind> allKinds();
    [[nodiscard]] static QList<Unit> allUnits();

    friend bool operator==(const RoutineTimingChoice &, const RoutineTimingChoice &) = default;
};

// Today (in `zone`, as of `now`) at hour:minute:00. In a daylight-saving gap,
// the first moment after it; for a time that occurs twice, the first.
[[nodiscard]] QDateTime todayAt(int hour, int minute, const QDateTime &now, const QTimeZone &zone);

} // namespace nemba
