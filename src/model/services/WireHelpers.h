#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <exception>
#include <optional>

// Small pure helpers that back ends share when they read what an agent sends.

namespace nemba {

// A date in either shape agents send: a JSON number of seconds since 1970, or
// an RFC 3339 internet date-time with or without fractional seconds. Anything
// else (an absent value included) gives none.
[[nodiscard]] std::optional<QDateTime> parseBackendDate(const QJsonValue &value);

// True when the error only means the work was stopped on request: our
// cancellation, or a network request aborted on request.
[[nodiscard]] bool isCancellationError(const std::exception &error);
[[nodiscard]] bool isCancellationError(std::exception_ptr error);

// The text to show for the body of an HTTP error response: the "error.message"
// of a JSON body when it has one, else the body itself cut to 280 characters;
// secrets noted with the log scrubber are redacted (a server may echo the key).
[[nodiscard]] QString httpErrorSummary(const QString &body);

// The first non-empty line of `text` (the whole text when there is none), cut
// to `limit` characters with "…" appended when it is longer.
[[nodiscard]] QString previewLine(const QString &text, qsizetype limit);

// A decimal integer as agents write it: an optional "+" or "-" and at least one
// ASCII digit, nothing else, fitting 64 bits.
[[nodiscard]] std::optional<qint64> parseDecimalInteger(QStringView text);

} // namespace nemba
