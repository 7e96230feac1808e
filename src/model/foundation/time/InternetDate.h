#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace nemba {

// RFC 3339 internet date-times, read strictly: a full date, "T", a full time and
// a zone ("Z" or ±hh:mm) must all be there. Qt's own ISO reader accepts less.
enum class FractionalSeconds { rejected, allowed };

[[nodiscard]] std::optional<QDateTime> parseInternetDateTime(QStringView text,
                                                             FractionalSeconds fraction = FractionalSeconds::rejected);

// "2024-05-01T12:00:00Z" (UTC); with fractional seconds "2024-05-01T12:00:00.250Z".
[[nodiscard]] QString formatInternetDateTime(const QDateTime &date,
                                             FractionalSeconds fraction = FractionalSeconds::rejected);

// The UTC date `milliseconds` after 1970 (rounded to whole milliseconds); none
// for a number that is not finite or lies beyond about ±285,000 years, which is
// no date and past what an instant can hold.
[[nodiscard]] std::optional<QDateTime> dateFromMillisecondsSince1970(double milliseconds);

} // namespace nemba
