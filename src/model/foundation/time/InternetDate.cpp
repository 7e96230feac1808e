/*
 * Converts between UTC date-times and their internet text form, and from milliseconds since 1970.
 * Parsing checks the shape with a pattern, then the ranges of the numbers, and applies the zone
 * offset last.
 */
#include "InternetDate.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace nemba {

std::optional<QDateTime> parseInternetDateTime(QStringView text, FractionalSeconds fraction)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:([Zz])|([+-])(\\d{2}):(\\d{2}))$"));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;

    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    // The pattern checks digits only; 2024-02-30 and 25:00:00 are refused here, and so is a leap
    // second such as 23:59:60.
    const QDate date(number(1), number(2), number(3));
    const QTime wholeTime(number(4), number(5), number(6));
    if (!date.isValid() || !wholeTime.isValid())
        return std::nullopt;

    int milliseconds = 0;
    if (match.hasCaptured(7)) {
        if (fraction == FractionalSeconds::rejected)
            return std::nullopt;
        // Padded, then cut to three digits without rounding: ".5" gives 500 and ".1239" gives 123.
        const QString digits = (match.captured(7) + QStringLiteral("000")).left(3);
        milliseconds = digits.toInt();
    }

    int offsetSeconds = 0;
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Seconds east of UTC: "+05:30" gives 19800, "-05:30" gives -19800.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == u"-" ? -1 : 1);
    }

    QDateTime result(date, wholeTime.addMSecs(milliseconds), QTimeZone(offsetSeconds));
    return result.toUTC();
}

QString formatInternetDateTime(const QDateTime &date, FractionalSeconds fraction)
{
    // The formats write Z as a literal, so the value must be in UTC first.
    const QDateTime utc = date.toUTC();
    return utc.toString(fraction == FractionalSeconds::allowed ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                                               : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> dateFromMillisecondsSince1970(double milliseconds)
{
    constexpr double limit = 9.0e15;
    // Checked before llround, whose result is unspecified for values out of range. Up to this
    // limit a double still represents every whole millisecond exactly.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > limit)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC);
}

} // namespace nemba
