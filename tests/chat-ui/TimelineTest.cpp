/*
 * Pins down how transcript rows become one flat list of date headers and rows, and how a header's
 * date is worded. timelineDescribe turns the list into a single string, so a case is a few rows
 * and one expected line. The label tests pass in the date, the present moment and the time zone,
 * which keeps the machine's own day and zone out of the result.
 */
#include "ChatTimeline.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// chatTranscriptElements works on this type through id(), createdAt() and author(). The plain
// fields let a case be written as {id, date, author}; a date left out is nullopt and an author
// left out is the assistant.
struct TestRow
{
    QString rowID;
    std::optional<QDateTime> date;
    ChatTimelineAuthor who = ChatTimelineAuthor::assistant;

    [[nodiscard]] const QString &id() const { return rowID; }
    [[nodiscard]] std::optional<QDateTime> createdAt() const { return date; }
    [[nodiscard]] ChatTimelineAuthor author() const { return who; }
    [[maybe_unused]] friend bool operator==(const TestRow &, const TestRow &) = default;
};

const QDateTime t0 = QDateTime(QDate(2026, 3, 2), QTime(14, 5), QTimeZone::utc());

// One line per element: "h:<row>/<gap>" or "r:<row>/<gap>".
QString timelineDescribe(const QList<TestRow> &rows)
{
    QStringList lines;
    for (const auto &element : chatTranscriptElements(rows)) {
        // Indexed by the integer value of gapBefore, so the names must stay in the order of its
        // enumerators.
        const char *gaps[] = {"none", "message", "group"};
        lines.append(QString::fromLatin1(element.row() ? "r:" : "h:") + element.id.rowID + QLatin1Char('/')
                     + QString::fromLatin1(gaps[int(element.gapBefore)]));
    }
    return lines.join(QLatin1Char(' '));
}

TEST(TimelineTest, ElementsHeadersAndGaps)
{
    using A = ChatTimelineAuthor;
    const auto at = [](qint64 seconds) { return std::optional(t0.addSecs(seconds)); };
    struct Case
    {
        const char *name;
        QList<TestRow> rows;
        const char *expected;
    };
    // A date more than 900 s after the one before it gets a header. An undated row in between does
    // not restart the count: c, 901 s after a, has one although b has no date. The first element
    // has no gap, a row under its header has a group gap, and otherwise the gap is "message" after
    // the same author and "group" after another.
    const QList<Case> cases{
        {"no rows", {}, ""},
        {"one dated row", {{"a", at(0)}}, "h:a/none r:a/group"},
        {"undated first row", {{"a", {}}, {"b", at(0)}}, "r:a/none h:b/group r:b/group"},
        {"exactly 900 s", {{"a", at(0)}, {"b", at(900)}}, "h:a/none r:a/group r:b/message"},
        {"901 s", {{"a", at(0)}, {"b", at(901)}}, "h:a/none r:a/group h:b/group r:b/group"},
        {"undated row keeps the clock",
         {{"a", at(0), A::user}, {"b", {}, A::user}, {"c", at(901)}},
         "h:a/none r:a/group r:b/message h:c/group r:c/group"},
        {"earlier date moves the clock back",
         {{"a", at(1000)}, {"b", at(0)}, {"c", at(1901)}},
         "h:a/none r:a/group r:b/message h:c/group r:c/group"},
        {"authors decide the gap",
         {{"a", at(0), A::user}, {"b", at(1), A::user}, {"c", at(2)}, {"d", at(3)}},
         "h:a/none r:a/group r:b/message r:c/group r:d/message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timelineDescribe(c.rows), QString::fromLatin1(c.expected));
    }
}

TEST(TimelineTest, HeaderElementCarriesTheDateOfItsRow)
{
    const auto elements = chatTranscriptElements(QList<TestRow>{{"a", t0}});
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(std::get<QDateTime>(elements[0].content), t0);
    EXPECT_EQ(elements[0].id, (ChatTranscriptElementID{ChatTranscriptElementID::Kind::header, "a"}));
    // Both ids name row a; the kind alone keeps them apart.
    EXPECT_NE(elements[0].id, elements[1].id);
}

TEST(TimelineTest, HeaderLabels)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now(QDate(2026, 3, 9), QTime(10, 0), berlin); // a Monday
    struct Case
    {
        const char *name;
        QDateTime date;
        const char *expected;
    };
    // With now at Monday 10:00, exactly seven days back takes the dated form, and one second less
    // takes the weekday. The last case is 13:05 UTC, which is 14:05 in Berlin in winter.
    const QList<Case> cases{
        {"earlier today", QDateTime(QDate(2026, 3, 9), QTime(8, 7), berlin), "08:07"},
        {"yesterday", QDateTime(QDate(2026, 3, 8), QTime(14, 5), berlin), "Sunday at 14:05"},
        {"seven days ago to the second", now.addDays(-7), "Mon, Mar 2 at 10:00"},
        {"a second inside the week", now.addDays(-7).addSecs(1), "Monday at 10:00"},
        {"eight days ago", QDateTime(QDate(2026, 3, 1), QTime(14, 5), berlin), "Sun, Mar 1 at 14:05"},
        {"tomorrow", QDateTime(QDate(2026, 3, 10), QTime(14, 5), berlin), "Tuesday at 14:05"},
        {"in UTC, read in Berlin", QDateTime(QDate(2026, 2, 28), QTime(13, 5), QTimeZone::utc()),
         "Sat, Feb 28 at 14:05"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatDateHeader::label(c.date, now, berlin), QString::fromLatin1(c.expected));
    }
}

TEST(TimelineTest, HeaderLabelsStayEnglishAndTwentyFourHourInAnotherLanguage)
{
    const QLocale saved;
    // The default locale belongs to the whole process. The checks below are EXPECTs, so a failing
    // one still reaches the line that restores it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QTimeZone zone = QTimeZone::utc();
    const QDateTime now(QDate(2026, 3, 20), QTime(9, 0), zone);
    EXPECT_EQ(ChatDateHeader::label(QDateTime(QDate(2026, 3, 2), QTime(14, 5), zone), now, zone),
              QStringLiteral("Mon, Mar 2 at 14:05"));
    EXPECT_EQ(ChatDateHeader::label(QDateTime(QDate(2026, 3, 18), QTime(21, 30), zone), now, zone),
              QStringLiteral("Wednesday at 21:30"));
    QLocale::setDefault(saved);
}

// Across a change to summer time seven days back is counted in calendar days.
TEST(TimelineTest, WeekBoundaryIsSevenCalendarDaysInLocalTime)
{
    const QTimeZone berlin("Europe/Berlin");
    // Counted in hours, 168 h before this is 11:00 on Mar 25, as one hour was lost on the way, and
    // 11:30 would still get a weekday. Counted in calendar days the limit is 12:00, so 11:30 falls
    // outside and 12:30 inside.
    const QDateTime now(QDate(2026, 4, 1), QTime(12, 0), berlin); // summer time since Mar 29
    EXPECT_EQ(ChatDateHeader::label(QDateTime(QDate(2026, 3, 25), QTime(11, 30), berlin), now, berlin),
              QStringLiteral("Wed, Mar 25 at 11:30"));
    EXPECT_EQ(ChatDateHeader::label(QDateTime(QDate(2026, 3, 25), QTime(12, 30), berlin), now, berlin),
              QStringLiteral("Wednesday at 12:30"));
}

} // namespace
} // namespace nemba
