/*
 * Pins how routine records travel between JSON, the Nemba wire types and the Backend types.
 * Decoding tests go from JSON text through a wire record to a Backend value, encoding tests go the
 * other way and compare exact bytes, and the round trips join both directions. The exact strings
 * rely on object keys in alphabetical order and on absent optional values leaving no key. Numeric
 * dates count seconds from 2001-01-01 00:00 UTC.
 */
#include "records/JSONValue.h"
#include "records/NembaRoutine.h"

#include "BackendRoutineDraft.h"
#include "BackendRoutineRun.h"

#include "DecodingFailure.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace std::chrono_literals;
using nemba::test::expectFailures;
using nemba::test::FailureCase;

namespace {

using RoutineRecordsKind = DecodingError::Kind;

// Fixed in UTC so that expected dates and texts do not shift with the time zone of the machine.
const QDateTime kNoon(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// Stops at the wire record; callers convert it with backendRoutine() when they want the Backend
// value.
NembaRoutine routineOf(const char *json)
{
    return decodeJson<NembaRoutine>(QByteArray(json));
}

// Takes both steps at once: decodes the wire timing, then converts it to the Backend form.
BackendRoutineTiming timingOf(const char *json)
{
    return decodeJson<NembaRoutineTiming>(QByteArray(json)).backendTiming();
}

} // namespace

TEST(NembaRoutine, OnlyAnIDReadsWithTheFallbacks)
{
    // An explicit null counts like a missing key: enabled falls back to true and status to
    // scheduled.
    const BackendRoutine routine = routineOf(R"({"id":"r1","enabled":null,"status":null})").backendRoutine();
    // With no name in the JSON, the ID stands in for it.
    EXPECT_EQ(routine.name, QStringLiteral("r1"));
    // A routine without timing still gets one, of the kind "other" with an empty text.
    EXPECT_EQ(routine.timing, BackendRoutineTiming::other(QString()));
    EXPECT_TRUE(routine.isEnabled);
    EXPECT_EQ(routine.status, BackendRoutineStatus::scheduled());
    EXPECT_EQ(routine.lastRun, BackendRunCompletion::unreported());
    EXPECT_EQ(routine.lastOutcome, std::nullopt);
    EXPECT_TRUE(routine.allowedActions.isEmpty());
    EXPECT_FALSE(routine.isSystemOwned);
    EXPECT_EQ(routine.deliveredElsewhere, std::nullopt);
}

TEST(NembaRoutine, ReadFailures)
{
    // Each row gives the input, the kind of failure and the path to the value, where an array
    // element appears as "Index n". Timing may be left out of a routine, but once present it needs
    // a kind. An interval must be a whole number that fits 64 signed bits: 1.5 has a fraction and
    // 1e19 exceeds about 9.22e18, so both count as corrupted data and not as a wrong type.
    const FailureCase routines[] = {
        {R"({"name":"n"})", RoutineRecordsKind::keyNotFound, "id"},
        {R"({"id":"r","timing":{"display":"x"}})", RoutineRecordsKind::keyNotFound, "timing.kind"},
        {R"({"id":"r","timing":{"kind":"every","every_ms":1.5}})", RoutineRecordsKind::dataCorrupted, "timing.every_ms"},
        {R"({"id":"r","timing":{"kind":"every","every_ms":1e19}})", RoutineRecordsKind::dataCorrupted, "timing.every_ms"},
        {R"({"id":"r","enabled":"yes"})", RoutineRecordsKind::typeMismatch, "enabled"},
        {R"({"id":"r","allowed_actions":["edit",3]})", RoutineRecordsKind::typeMismatch, "allowed_actions.Index 1"},
    };
    expectFailures<NembaRoutine>(routines);
    // Drafts are stricter than routines: name, timing and enabled have no fallback here, and
    // prompt is required too.
    const FailureCase drafts[] = {
        {R"({"prompt":"p","timing":{"kind":"other"},"enabled":true})", RoutineRecordsKind::keyNotFound, "name"},
        {R"({"name":"n","timing":{"kind":"other"},"enabled":true})", RoutineRecordsKind::keyNotFound, "prompt"},
        {R"({"name":"n","prompt":"p","enabled":true})", RoutineRecordsKind::keyNotFound, "timing"},
        {R"({"name":"n","prompt":"p","timing":{"kind":"other"}})", RoutineRecordsKind::keyNotFound, "enabled"},
        {R"({"name":"n","prompt":"p","timing":{"kind":"every","every_ms":0.5},"enabled":true})", RoutineRecordsKind::dataCorrupted,
         "timing.every_ms"},
    };
    expectFailures<NembaRoutineDraft>(drafts);
    // A run needs both its own ID and that of its routine.
    const FailureCase runs[] = {
        {R"({"routine_id":"r"})", RoutineRecordsKind::keyNotFound, "id"},
        {R"({"id":"x"})", RoutineRecordsKind::keyNotFound, "routine_id"},
    };
    expectFailures<NembaRoutineRun>(runs);
}

TEST(NembaRoutine, StatusVocabulary)
{
    struct Case
    {
        const char *json;
        BackendRoutineStatus status;
    };
    // Matching is exact and case-sensitive. A status that is not recognised, such as "failed" or
    // "Paused", reads as scheduled instead of failing the decode. The reason is kept only for
    // disabled_by_backend, where a missing one becomes an empty string.
    const Case cases[] = {
        {R"({"id":"r","status":"failed","status_reason":"ignored"})", BackendRoutineStatus::scheduled()},
        {R"({"id":"r","status":"scheduled"})", BackendRoutineStatus::scheduled()},
        {R"({"id":"r","status":"Paused"})", BackendRoutineStatus::scheduled()},
        {R"({"id":"r","status":"paused"})", BackendRoutineStatus::paused()},
        {R"({"id":"r","status":"running"})", BackendRoutineStatus::running()},
        {R"({"id":"r","status":"completed"})", BackendRoutineStatus::completed()},
        {R"({"id":"r","status":"waiting_for_scheduler"})", BackendRoutineStatus::waitingForScheduler()},
        {R"({"id":"r","status":"disabled_by_backend"})", BackendRoutineStatus::disabledByBackend(QString())},
        {R"({"id":"r","status":"disabled_by_backend","status_reason":"Quota"})",
         BackendRoutineStatus::disabledByBackend(QStringLiteral("Quota"))},
    };
    // Streams the JSON into the failure message, since the loop would otherwise not tell which row
    // broke.
    for (const Case &c : cases)
        EXPECT_EQ(routineOf(c.json).backendRoutine().status, c.status) << c.json;
}

TEST(NembaRoutine, LastRunOutcomeAndActions)
{
    struct RunCase
    {
        const char *json;
        BackendRunCompletion lastRun;
    };
    // The flag decides before the date does. Without reports_last_run set to true a date is
    // ignored, even a valid 0; with the flag but no date the routine has never run. The value 100
    // is 100 seconds after the start of 2001, hence 00:01:40.
    const RunCase runs[] = {
        {R"({"id":"r","last_run_at":0})", BackendRunCompletion::unreported()},
        {R"({"id":"r","reports_last_run":false,"last_run_at":0})", BackendRunCompletion::unreported()},
        {R"({"id":"r","reports_last_run":true})", BackendRunCompletion::never()},
        {R"({"id":"r","reports_last_run":true,"last_run_at":100})",
         BackendRunCompletion::at(QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC))},
    };
    for (const RunCase &c : runs)
        EXPECT_EQ(routineOf(c.json).backendRoutine().lastRun, c.lastRun) << c.json;

    struct OutcomeCase
    {
        std::optional<QString> outcome;
        std::optional<QString> message;
        std::optional<BackendRunOutcome> expected;
    };
    // A message survives only next to "failed". With "ok" it is dropped, and an unknown spelling
    // such as "OK" gives no outcome at all, so its message goes too.
    const OutcomeCase outcomes[] = {
        {QStringLiteral("failed"), std::nullopt, BackendRunOutcome::failed()},
        {QStringLiteral("failed"), QStringLiteral("Boom"), BackendRunOutcome::failed(QStringLiteral("Boom"))},
        {QStringLiteral("ok"), QStringLiteral("lost"), BackendRunOutcome::ok()},
        {QStringLiteral("skipped"), std::nullopt, BackendRunOutcome::skipped()},
        {QStringLiteral("OK"), QStringLiteral("dropped"), std::nullopt},
        {std::nullopt, QStringLiteral("dropped"), std::nullopt},
    };
    for (const OutcomeCase &c : outcomes)
        EXPECT_EQ(runOutcomeFromNemba(c.outcome, c.message), c.expected);

    // The raw value 9 is two bits, 8 and 1, one each for edit and run_now. The unknown "fly" adds
    // nothing and the repeated "edit" sets the same bit again.
    EXPECT_EQ(routineOf(R"({"id":"r","allowed_actions":["edit","fly","run_now","edit"]})").backendRoutine().allowedActions.rawValue(), 9);
    // All eight bits are set but only five have names, so the surplus bits vanish. The names come
    // out in a fixed order, which the exact JSON further down depends on.
    EXPECT_EQ(NembaRoutine::actionNames(BackendRoutineActions(quint8(0xFF))),
              (QStringList{QStringLiteral("edit"), QStringLiteral("pause"), QStringLiteral("resume"),
                           QStringLiteral("run_now"), QStringLiteral("delete")}));
    EXPECT_EQ(NembaRoutine::actionNames({}), QStringList());
}

TEST(NembaRoutineTiming, ToTheBackEnd)
{
    struct Case
    {
        const char *json;
        BackendRoutineTiming timing;
    };
    // Each kind reads only its own fields. The display text is used when the kind is unknown or
    // its main field is missing, and is empty if that is missing as well. An unknown time zone
    // costs only the zone: the cron expression stays. Negative intervals pass through unchanged.
    // Nanoseconds in 64 bits reach about 9.22e12 milliseconds, so the two 9e18 rows lie far
    // outside and test the clamp at either end.
    const Case cases[] = {
        {R"({"kind":"once","at":100,"display":"dropped"})",
         BackendRoutineTiming::once(QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC))},
        {R"({"kind":"once","display":"Soon"})", BackendRoutineTiming::other(QStringLiteral("Soon"))},
        {R"({"kind":"every","every_ms":90000,"expression":"dropped"})", BackendRoutineTiming::every(90s)},
        {R"({"kind":"every","every_ms":-5,"anchor_at":0})",
         BackendRoutineTiming::every(-5ms, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC))},
        {R"({"kind":"every"})", BackendRoutineTiming::other(QString())},
        {R"({"kind":"every","display":"Hourly"})", BackendRoutineTiming::other(QStringLiteral("Hourly"))},
        {R"({"kind":"cron","expression":"0 9 * * *","time_zone":"Europe/Berlin"})",
         BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone("Europe/Berlin"))},
        {R"({"kind":"cron","expression":"0 9 * * *","time_zone":"Mars/Olympus"})",
         BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"))},
        {R"({"kind":"cron","display":"x"})", BackendRoutineTiming::other(QStringLiteral("x"))},
        {R"({"kind":"weekly","at":100,"display":"Mondays"})", BackendRoutineTiming::other(QStringLiteral("Mondays"))},
        // Milliseconds past what nanoseconds hold are held at the end of the range.
        {R"({"kind":"every","every_ms":9000000000000000000})", BackendRoutineTiming::every(std::chrono::nanoseconds::max())},
        {R"({"kind":"every","every_ms":-9000000000000000000})", BackendRoutineTiming::every(std::chrono::nanoseconds::min())},
    };
    for (const Case &c : cases)
        EXPECT_EQ(timingOf(c.json), c.timing) << c.json;
}

TEST(NembaRoutineTiming, FromTheBackEnd)
{
    // A named local, so it lives until the end of the test and covers the encodes below.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    // 1900 microseconds are 1.9 milliseconds, and the fraction is cut off rather than rounded,
    // which leaves 1.
    const auto every = NembaRoutineTiming::fromBackend(BackendRoutineTiming::every(1900us, kNoon));
    EXPECT_EQ(every.everyMs, 1);
    EXPECT_EQ(every.anchorAt, kNoon);
    EXPECT_EQ(NembaRoutineTiming::fromBackend(BackendRoutineTiming::every(90s)).everyMs, 90000);
    // Cutting goes toward zero, so -1.9 becomes -1; rounding down would give -2.
    EXPECT_EQ(NembaRoutineTiming::fromBackend(BackendRoutineTiming::every(-1900us)).everyMs, -1);
    // The largest count, 9223372036854775807 nanoseconds, divided by 1,000,000 and cut to a whole
    // number.
    EXPECT_EQ(NembaRoutineTiming::fromBackend(BackendRoutineTiming::every(std::chrono::nanoseconds::max())).everyMs,
              9223372036854);

    // The expression doubles as the display text, and the zone travels only in its own field.
    const auto cron = NembaRoutineTiming::fromBackend(
        BackendRoutineTiming::cron(QStringLiteral("*/5 * * * *"), QTimeZone("America/New_York")));
    EXPECT_EQ(encodeJson(cron),
              QByteArray(R"({"display":"*/5 * * * *","expression":"*/5 * * * *","kind":"cron","time_zone":"America/New_York"})"));
    EXPECT_EQ(encodeJson(NembaRoutineTiming::fromBackend(BackendRoutineTiming::other(QStringLiteral("Sometimes")))),
              QByteArray(R"({"display":"Sometimes","kind":"other"})"));
    const auto once = NembaRoutineTiming::fromBackend(BackendRoutineTiming::once(kNoon));
    EXPECT_EQ(once.at, kNoon);
    // Only the prefix is checked, because this conversion is given no locale or zone. The full
    // wording is tested through displayText, which takes both.
    EXPECT_TRUE(once.display->startsWith(QStringLiteral("once at ")));
    // Fields that belong to other kinds must stay unset, or they would show up as extra keys in
    // the JSON.
    EXPECT_FALSE(once.everyMs || once.expression || once.timeZone || once.anchorAt);
}

// Locale and zone are passed in, so the expected texts hold on any machine. For the largest
// interval, about 9,223,372,036 seconds at 86,400 a day make 106,751 full days, and the rest falls
// into smaller units that the prefix check leaves open.
TEST(NembaRoutineTiming, DisplayText)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc = QTimeZone::utc();
    struct Case
    {
        BackendRoutineTiming timing;
        const char *text;
    };
    // Units that are zero are left out: 26 hours and 3 seconds show day, hour and second but no
    // minutes. A zero interval still prints "0 sec". Fractions of a second are rounded, so 1500
    // milliseconds read as 2 sec, unlike the wire value, which cuts. A negative interval carries
    // one minus sign in front of its first unit. Neither the anchor of an interval nor the zone of
    // a cron timing appears in the text.
    const Case cases[] = {
        {BackendRoutineTiming::once(kNoon), "once at May 1, 2024, 12:00 PM"},
        {BackendRoutineTiming::every(90s, kNoon), "every 1 min, 30 sec"},
        {BackendRoutineTiming::every(26h + 3s), "every 1 day, 2 hr, 3 sec"},
        {BackendRoutineTiming::every(48h), "every 2 days"},
        {BackendRoutineTiming::every(1500ms), "every 2 sec"},
        {BackendRoutineTiming::every(0s), "every 0 sec"},
        {BackendRoutineTiming::every(-90s), "every -1 min, 30 sec"},
        {BackendRoutineTiming::cron(QStringLiteral("0 9 * * 1"), QTimeZone("Asia/Tokyo")), "0 9 * * 1"},
        {BackendRoutineTiming::other(QStringLiteral("When it rains")), "When it rains"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NembaRoutineTiming::displayText(c.timing, english, utc), QString::fromUtf8(c.text));
    // Noon UTC is 14:00 in Berlin on that day because of summer time. The locale shapes the date,
    // while the words "once at" stay English.
    EXPECT_EQ(NembaRoutineTiming::displayText(BackendRoutineTiming::once(kNoon), QLocale(QLocale::German, QLocale::Germany),
                                              QTimeZone("Europe/Berlin")),
              QStringLiteral("once at 1. Mai 2024, 14:00"));
    // Huge intervals are formatted, not overflowed.
    EXPECT_TRUE(NembaRoutineTiming::displayText(BackendRoutineTiming::every(std::chrono::nanoseconds::max()), english, utc)
                    .startsWith(QStringLiteral("every 106,751 days")));
}

TEST(NembaRoutine, FromTheBackEndGoldenJSON)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    // Chosen for values that are easy to lose. A run that never happened is written as
    // reports_last_run without a date, a failure without a message leaves no key for one, and an
    // empty status reason is still written as "".
    const BackendRoutine routine(QStringLiteral("r1"), QStringLiteral("Digest"), std::nullopt, QStringLiteral("Sum up."),
                                 BackendRoutineTiming::cron(QStringLiteral("0 9 * * *")), false,
                                 BackendRoutineStatus::disabledByBackend(QString()), std::nullopt,
                                 BackendRunCompletion::never(), BackendRunOutcome::failed(), std::nullopt,
                                 BackendRoutineActions(quint8(0xFF)), true, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(encodeJson(NembaRoutine::fromBackend(routine)),
              QByteArray(R"({"allowed_actions":["edit","pause","resume","run_now","delete"],"enabled":false,"id":"r1","last_outcome":"failed","name":"Digest","prompt":"Sum up.","reports_last_run":true,"status":"disabled_by_backend","status_reason":"","system_owned":true,"timing":{"display":"0 9 * * *","expression":"0 9 * * *","kind":"cron"}})"));

    // The counterpart with little set. The missing name is written as the ID, an unreported last
    // run leaves out reports_last_run altogether, and an empty action set is still written as [].
    // A delivered_elsewhere of false appears, whereas the routine above, with no value for it, has
    // no such key.
    const BackendRoutine quiet(QStringLiteral("r2"), std::nullopt, std::nullopt, std::nullopt,
                               BackendRoutineTiming::other(QStringLiteral("x")), true, BackendRoutineStatus::paused(),
                               std::nullopt, BackendRunCompletion::unreported(), std::nullopt, std::nullopt, {}, false,
                               false, std::nullopt, std::nullopt);
    EXPECT_EQ(encodeJson(NembaRoutine::fromBackend(quiet)),
              QByteArray(R"({"allowed_actions":[],"delivered_elsewhere":false,"enabled":true,"id":"r2","name":"r2","status":"paused","system_owned":false,"timing":{"display":"x","kind":"other"}})"));
}

TEST(NembaRoutine, RoundTripsThroughTheAPI)
{
    const QDateTime later = kNoon.addSecs(3600);
    // Together the three cover interval, cron and one-time timings, and each form of last run: a
    // date, never and unreported. The second has no prompt and the third an empty one, so both
    // forms make the trip.
    const QList<BackendRoutine> routines{
        BackendRoutine(QStringLiteral("r1"), QStringLiteral("Digest"), QStringLiteral("Daily"), QStringLiteral("Sum up."),
                       BackendRoutineTiming::every(90s, kNoon), true, BackendRoutineStatus::running(), later,
                       BackendRunCompletion::at(kNoon), BackendRunOutcome::failed(QStringLiteral("Boom")),
                       QStringLiteral("s1"), {BackendRoutineActions::edit, BackendRoutineActions::runNow}, false, true,
                       kNoon, later),
        BackendRoutine(QStringLiteral("r2"), QString(), std::nullopt, std::nullopt,
                       BackendRoutineTiming::cron(QStringLiteral("0 9 * * *"), QTimeZone("Europe/Berlin")), false,
                       BackendRoutineStatus::disabledByBackend(QStringLiteral("Quota")), std::nullopt,
                       BackendRunCompletion::never(), BackendRunOutcome::skipped(), std::nullopt, {}, true, std::nullopt,
                       std::nullopt, std::nullopt),
        BackendRoutine(QStringLiteral("r3"), QStringLiteral("Once"), std::nullopt, QString(),
                       BackendRoutineTiming::once(later), true, BackendRoutineStatus::waitingForScheduler(),
                       std::nullopt, BackendRunCompletion::unreported(), std::nullopt, std::nullopt, {}, false, false,
                       std::nullopt, std::nullopt),
    };
    for (const BackendRoutine &routine : routines) {
        // Through a JSON value, as the peer relay carries it.
        const auto wire = decoded<NembaRoutine>(jsonValue(NembaRoutine::fromBackend(routine)));
        // Compares whole routines, so a field that is dropped or altered on either leg fails here;
        // the ID tells which routine it was.
        EXPECT_EQ(wire.backendRoutine(), routine) << routine.id.toStdString();
    }
    // The interval keeps only whole milliseconds.
    BackendRoutine fractional = routines.first();
    // 1900 microseconds come back as 1 millisecond, so this routine could not pass the equality
    // check in the loop and is compared by its timing alone.
    fractional.timing = BackendRoutineTiming::every(1900us);
    EXPECT_EQ(NembaRoutine::fromBackend(fractional).backendRoutine().timing, BackendRoutineTiming::every(1ms));
}

TEST(NembaRoutineDraftAndRun, ConvertBothWays)
{
    const BackendRoutineDraft draft{QStringLiteral("Digest"), std::nullopt, QStringLiteral("Sum up."),
                                    BackendRoutineTiming::once(kNoon), true, QStringLiteral("s1")};
    const NembaRoutineDraft wire = NembaRoutineDraft::fromBackend(draft);
    EXPECT_EQ(decoded<NembaRoutineDraft>(jsonValue(wire)).backendDraft(), draft);
    // Built directly as a wire record, with only a kind in its timing: neither the unset second
    // field nor the missing display leaves a key, while enabled is written even when false.
    EXPECT_EQ(encodeJson(NembaRoutineDraft{QStringLiteral("n"), std::nullopt, QStringLiteral("p"),
                                           NembaRoutineTiming{QStringLiteral("other")}, false}),
              QByteArray(R"({"enabled":false,"name":"n","prompt":"p","timing":{"kind":"other"}})"));

    // The Backend outcome holds state and message in one value; on the wire they are split into
    // outcome and error, and backendRun() has to join them again.
    const BackendRoutineRun failed{QStringLiteral("x"), QStringLiteral("r"), kNoon, std::nullopt,
                                   BackendRunOutcome::failed(QStringLiteral("Boom")), QStringLiteral("s"), std::nullopt};
    const NembaRoutineRun run = NembaRoutineRun::fromBackend(failed);
    EXPECT_EQ(run.outcome, QStringLiteral("failed"));
    EXPECT_EQ(run.error, QStringLiteral("Boom"));
    EXPECT_EQ(decoded<NembaRoutineRun>(jsonValue(run)).backendRun(), failed);
    // Only the two required IDs are given, so the JSON holds just those two keys.
    const BackendRoutineRun plain{QStringLiteral("x"), QStringLiteral("r")};
    EXPECT_EQ(encodeJson(NembaRoutineRun::fromBackend(plain)), QByteArray(R"({"id":"x","routine_id":"r"})"));
    // An error text beside "ok" is dropped, the same rule as for a routine's last outcome.
    EXPECT_EQ(decodeJson<NembaRoutineRun>(R"({"id":"x","routine_id":"r","outcome":"ok","error":"lost"})").backendRun().outcome,
              BackendRunOutcome::ok());
}
