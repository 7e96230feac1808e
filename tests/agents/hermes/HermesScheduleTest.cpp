/*
 * Checks the conversion between Hermes schedule text and BackendRoutineTiming in both directions.
 * The reading test runs a table of texts through HermesSchedule::timing, where text that fits no
 * known form comes back as a timing that keeps it verbatim. The writing test feeds timings to
 * HermesSchedule::hermesSchedule, which returns text or throws, and a helper turns the expected
 * throw into a sentence that can be compared.
 */
#include "BackendError.h"
#include "HermesSchedule.h"
#include "QtPrinters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

// Gives nullopt both when the conversion succeeds and when it throws a BackendError of another
// kind, so one comparison with a sentence checks the kind and the wording. Exceptions of other
// types pass through and fail the test.
std::optional<QString> unsupportedText(const BackendRoutineTiming &timing)
{
    try {
        (void)HermesSchedule::hermesSchedule(timing);
    } catch (const BackendError &error) {
        if (error.kind() == BackendError::Kind::unsupported)
            return error.description();
    }
    return std::nullopt;
}

} // namespace

TEST(HermesScheduleTest, readsScheduleTexts)
{
    // This is 2025-06-01 08:00 UTC, the moment the "once" rows spell out.
    const QDateTime next = QDateTime::fromSecsSinceEpoch(1'748'764'800, Qt::UTC);
    const struct
    {
        const char *schedule;
        // The same "once" text is read with and without a next run: with it the result is
        // once(next), without it the text stays as other.
        bool withNext;
        // An interval is a positive whole number directly followed by "m", so "every 05m" is 5
        // minutes while "5 m", "2h" and zero stay text. Cron text needs five or six fields split
        // by spaces; a tab does not split, which leaves "0\t9 * * *" with four.
        BackendRoutineTiming timing;
    } cases[] = {
        {"every 90m", false, BackendRoutineTiming::every(90min)},
        {"every +5m", false, BackendRoutineTiming::every(5min)},
        {" \tevery 05m\u00A0", false, BackendRoutineTiming::every(5min)},
        {"every 0m", false, BackendRoutineTiming::other("every 0m")},
        {"every -5m", false, BackendRoutineTiming::other("every -5m")},
        {"every m", false, BackendRoutineTiming::other("every m")},
        {"every 5 m", false, BackendRoutineTiming::other("every 5 m")},
        {"every 2h", false, BackendRoutineTiming::other("every 2h")},
        {"every 999999999999999m", false, BackendRoutineTiming::other("every 999999999999999m")},
        {"once 2025-06-01 08:00", true, BackendRoutineTiming::once(next)},
        {"once 2025-06-01 08:00", false, BackendRoutineTiming::other("once 2025-06-01 08:00")},
        {"0 9 * * MON-FRI", false, BackendRoutineTiming::cron("0 9 * * MON-FRI")},
        {"*/15 * * * *", false, BackendRoutineTiming::cron("*/15 * * * *")},
        {"0 0 L * ?", false, BackendRoutineTiming::cron("0 0 L * ?")},
        {"0 0 ? * 5#3 *", false, BackendRoutineTiming::cron("0 0 ? * 5#3 *")},
        {"0 0 15W * *", false, BackendRoutineTiming::cron("0 0 15W * *")},
        {"5# * * * *", false, BackendRoutineTiming::cron("5# * * * *")},
        {"0  9 *   * \u0663", false, BackendRoutineTiming::cron("0  9 *   * \u0663")},
        {"0 9 * *", false, BackendRoutineTiming::other("0 9 * *")},
        {"0 9 * * * * *", false, BackendRoutineTiming::other("0 9 * * * * *")},
        {"1,,2 * * * *", false, BackendRoutineTiming::other("1,,2 * * * *")},
        {"-5 * * * *", false, BackendRoutineTiming::other("-5 * * * *")},
        {"1-2-3 * * * *", false, BackendRoutineTiming::other("1-2-3 * * * *")},
        {"*/ * * * *", false, BackendRoutineTiming::other("*/ * * * *")},
        {"monday * * * *", false, BackendRoutineTiming::other("monday * * * *")},
        {"0\t9 * * *", false, BackendRoutineTiming::other("0\t9 * * *")},
    };
    for (const auto &c : cases) {
        const QString schedule = QString::fromUtf8(c.schedule);
        EXPECT_EQ(HermesSchedule::timing(schedule, c.withNext ? std::optional(next) : std::nullopt), c.timing) << c.schedule;
    }
}

TEST(HermesScheduleTest, writesWhatHermesCanRun)
{
    // 09:00:00.500 at one hour ahead of UTC becomes 08:00:00Z: the offset is converted and the
    // half second dropped.
    EXPECT_EQ(HermesSchedule::hermesSchedule(BackendRoutineTiming::once(QDateTime(QDate(2025, 1, 31), QTime(9, 0, 0, 500),
                                                                                 QTimeZone(3600)))),
              "2025-01-31T08:00:00Z");
    EXPECT_EQ(HermesSchedule::hermesSchedule(BackendRoutineTiming::every(120s)), "every 2m");
    // A round trip keeps the value, not the spelling: "05m" returns as "5m". Cron text, by
    // contrast, goes out unchanged, outer spaces included.
    EXPECT_EQ(HermesSchedule::hermesSchedule(HermesSchedule::timing(QStringLiteral("every 05m"), std::nullopt)), "every 5m");
    EXPECT_EQ(HermesSchedule::hermesSchedule(BackendRoutineTiming::cron(QStringLiteral(" 0 9 * * * "))), " 0 9 * * * ");
    EXPECT_EQ(HermesSchedule::hermesSchedule(BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone::systemTimeZone())),
              "0 9 * * *");

    const QString minutes = QStringLiteral("Hermes runs a routine on whole minutes, at most once a minute.");
    // 90 s is no whole number of minutes; 59 s and 0 s are below one minute.
    for (const auto interval : {90s, 59s, 0s})
        EXPECT_EQ(unsupportedText(BackendRoutineTiming::every(interval)), minutes) << interval.count();
    // 90 s breaks the whole-minute rule too, so this also fixes which complaint wins: the start
    // time.
    EXPECT_EQ(unsupportedText(BackendRoutineTiming::every(90s, QDateTime::currentDateTimeUtc())),
              "Hermes cannot start an interval at a chosen time.");
    // The system's own zone is accepted above, so the refusal needs a zone that differs from it on
    // whichever machine runs the test.
    const QTimeZone elsewhere(QTimeZone::systemTimeZone().id() == "Pacific/Auckland" ? "Europe/Oslo" : "Pacific/Auckland");
    EXPECT_EQ(unsupportedText(BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), elsewhere)),
              QStringLiteral("Hermes runs cron expressions in its own time zone, not %1.").arg(QString::fromUtf8(elsewhere.id())));
    EXPECT_EQ(unsupportedText(BackendRoutineTiming::other(QStringLiteral("at dawn"))),
              "Hermes cannot take this timing as written: at dawn");
}
