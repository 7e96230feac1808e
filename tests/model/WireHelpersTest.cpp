/*
 * Checks the helpers that turn what a backend sends into values: dates, last-run states,
 * cancellations, error texts, preview lines and integers. Most tests walk a table that pairs an
 * input with its expected result, and print the input when a row fails. The tests share no state,
 * just the small utc() and json() builders.
 */
#include "BackendError.h"
#include "BackendRunCompletion.h"
#include "foundation/async/Cancellation.h"
#include "foundation/data/Json.h"
#include "services/WireHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nemba;

namespace {

// QDateTime compares instants, so 14:00 at +02:00 in a table row equals 12:00 built here.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// Gives bare values such as 0 or true as well as objects and arrays, which the date table needs.
QJsonValue json(const char *text)
{
    return parseJson(QByteArray(text));
}

} // namespace

TEST(ParseBackendDate, ReadsBothShapesAndNothingElse)
{
    struct Case
    {
        const char *json;
        std::optional<QDateTime> expected;
    };
    // Numbers are seconds since the start of 1970 with the fraction kept as milliseconds: -1.5 is
    // one and a half seconds before it, 23:59:58.500 on the last day of 1969. 1e300 is valid JSON,
    // but no 64-bit count of milliseconds can hold it, so it gives no date.
    const Case cases[] = {
        {"0", utc(1970, 1, 1, 0, 0, 0)},
        {"1714564800.25", utc(2024, 5, 1, 12, 0, 0, 250)},
        {"-1.5", utc(1969, 12, 31, 23, 59, 58, 500)},
        {R"("2024-05-01T12:00:00Z")", utc(2024, 5, 1, 12, 0, 0)},
        {R"("2024-05-01T12:00:00.125Z")", utc(2024, 5, 1, 12, 0, 0, 125)},
        {R"("2024-05-01T14:00:00+02:00")", utc(2024, 5, 1, 12, 0, 0)},
        // Qt's own ISO reader would accept these; agents' dates always carry a time and zone.
        {R"("2024-05-01")", std::nullopt},
        {R"("2024-05-01T12:00:00")", std::nullopt},
        {R"("2024-05-01 12:00:00Z")", std::nullopt},
        {R"("1714564800")", std::nullopt},
        {R"("")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[0]", std::nullopt},
        {R"({"at":0})", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseBackendDate(json(c.json)), c.expected) << c.json;
    // Undefined is what QJsonObject::value() returns for an absent key. No JSON text can spell it,
    // so it stands outside the table.
    EXPECT_EQ(parseBackendDate(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(BackendRunCompletion, FromLastRun)
{
    using Kind = BackendRunCompletion::Kind;
    struct Case
    {
        const char *json;
        BackendRunCompletion expected;
    };
    // An absent key says nothing about runs, while an explicit null says there was none. A value
    // that is no date counts as unreported, not as never.
    const Case cases[] = {
        {"{}", BackendRunCompletion::unreported()},
        {R"({"next_run_at":0})", BackendRunCompletion::unreported()},
        {R"({"last_run_at":null})", BackendRunCompletion::never()},
        {R"({"last_run_at":"2024-05-01T12:00:00Z"})", BackendRunCompletion::at(utc(2024, 5, 1, 12, 0, 0))},
        {R"({"last_run_at":0})", BackendRunCompletion::at(utc(1970, 1, 1, 0, 0, 0))},
        {R"({"last_run_at":"yesterday"})", BackendRunCompletion::unreported()},
        {R"({"last_run_at":false})", BackendRunCompletion::unreported()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BackendRunCompletion::fromLastRun(json(c.json).toObject()), c.expected) << c.json;
    EXPECT_EQ(BackendRunCompletion::fromLastRun(json(R"({"last_run_at":null})").toObject()).kind(), Kind::never);
}

TEST(IsCancellationError, RecognisesOnlyCancellation)
{
    EXPECT_TRUE(isCancellationError(CancellationError()));
    // Qt reports an aborted request with this code, so it counts as a cancellation although its
    // type is a network error.
    EXPECT_TRUE(isCancellationError(NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("aborted"))));
    EXPECT_TRUE(isCancellationError(std::make_exception_ptr(CancellationError())));

    EXPECT_FALSE(isCancellationError(NetworkError(QNetworkReply::TimeoutError, QStringLiteral("timed out"))));
    EXPECT_FALSE(isCancellationError(BackendError::unreachable(QStringLiteral("gone"))));
    // The type decides, not the wording of the message.
    EXPECT_FALSE(isCancellationError(std::runtime_error("cancelled")));
    // A null pointer holds no exception and must be answered without rethrowing it.
    EXPECT_FALSE(isCancellationError(std::exception_ptr()));
}

TEST(HttpErrorSummary, PrefersTheErrorMessageElseCutsTheBody)
{
    // One character over the limit of 280. The closing b is the one that must go, so a cut that is
    // off by one shows.
    const QString long281 = QString(280, u'a') + u'b';
    const QString long300 = QStringLiteral(R"({"error":")") + QString(300, u'x') + QStringLiteral(R"("})");
    struct Case
    {
        QString body;
        QString expected;
    };
    // A message is taken only when error is an object and its message a string. The other shapes
    // fall back to the body, cut after 280 characters with an ellipsis added; exactly 280 stay as
    // they are.
    const Case cases[] = {
        {QStringLiteral(R"({"error":{"message":"Rate limited.","type":"x"}})"), QStringLiteral("Rate limited.")},
        // The message is shown whole, however long.
        {QStringLiteral(R"({"error":{"message":")") + long281 + QStringLiteral("\"}}"), long281},
        {QStringLiteral(R"({"error":"plain"})"), QStringLiteral(R"({"error":"plain"})")},
        {long300, long300.left(280) + QStringLiteral("\u2026")},
        {QStringLiteral(R"({"error":{"message":5}})"), QStringLiteral(R"({"error":{"message":5}})")},
        {QStringLiteral(R"(["error"])"), QStringLiteral(R"(["error"])")},
        {QString(280, u'a'), QString(280, u'a')},
        {long281, QString(280, u'a') + QStringLiteral("\u2026")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(httpErrorSummary(c.body), c.expected) << c.body.left(40).toStdString();

    // Characters, not code units: 281 flags of two scalars each.
    QString flags;
    for (int i = 0; i < 281; ++i)
        flags += QStringLiteral("\U0001F1E9\U0001F1EA");
    // A flag takes four UTF-16 units, so 280 flags are 1120 units. Cutting at 280 units would have
    // kept 70 flags.
    EXPECT_EQ(httpErrorSummary(flags), flags.left(280 * 4) + QStringLiteral("\u2026"));
}

TEST(PreviewLine, FirstNonEmptyLineCut)
{
    struct Case
    {
        QString text;
        QString expected;
    };
    // Lines end at \n alone and are not trimmed, so "\r\nx" gives "\r" and the blanks around
    // "first" stay. Text with no line to show comes back unchanged. An ellipsis is added only past
    // 240 characters.
    const Case cases[] = {
        {QStringLiteral("\n\nword"), QStringLiteral("word")},
        {QStringLiteral("  first  \nsecond"), QStringLiteral("  first  ")},
        {QStringLiteral("\n\n"), QStringLiteral("\n\n")},
        {QString(), QString()},
        {QString(240, u'a'), QString(240, u'a')},
        {QString(300, u'a'), QString(240, u'a') + QStringLiteral("\u2026")},
        {QStringLiteral("\r\nx"), QStringLiteral("\r")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(previewLine(c.text, 240), c.expected) << c.text.left(20).toStdString();
}

TEST(ParseDecimalInteger, SignDigitsAndRange)
{
    struct Case
    {
        const char *text;
        std::optional<qint64> expected;
    };
    // The two ends of the qint64 range are accepted and one step past either gives nullopt instead
    // of wrapping round. Blanks are not trimmed, and a sign needs a digit after it.
    const Case cases[] = {
        {"3000", 3000},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1.0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // Arabic-Indic three
    };
    // Read as UTF-8 so that the last row becomes one character, which QChar::isDigit() accepts but
    // this parser must not.
    for (const Case &c : cases)
        EXPECT_EQ(parseDecimalInteger(QString::fromUtf8(c.text)), c.expected) << c.text;
}
