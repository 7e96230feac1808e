#include "WireHelpers.h"

#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "foundation/time/InternetDate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace nemba {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// `text` cut to `limit` characters with an ellipsis, or unchanged when it is
// not longer.
QString cutWithEllipsis(const QString &text, qsizetype limit)
{
    return shortenedToCharacters(text, limit, kEllipsis);
}

} // namespace

std::optional<QDateTime> parseBackendDate(const QJsonValue &value)
{
    if (value.isDouble()) {
        return dateFromMillisecondsSince1970(value.toDouble() * 1000.0);
    }
    if (value.isString())
        return parseInternetDateTime(value.toString(), FractionalSeconds::allowed);
    return std::nullopt;
}

bool isCancellationError(const std::exception &error)
{
    return isCancellation(error);
}

bool isCancellationError(std::exception_ptr error)
{
    return isCancellation(std::move(error));
}

QString httpErrorSummary(const QString &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isObject()) {
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            if (message.isString())
                return LogScrubber::redactKnownSecrets(message.toString());
        }
    }
    // Redacted before the cut, so no part of a key is left at the cut either.
    return cutWithEllipsis(LogScrubber::redactKnownSecrets(body), 280);
}

QString previewLine(const QString &text, qsizetype limit)
{
    // The first non-empty piece between line feeds; only the text up to it is scanned.
    QString line = text;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (end > start) {
            line = text.mid(start, end - start);
            break;
        }
        start = end + 1;
    }
    return cutWithEllipsis(line, limit);
}

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, whose range includes the minimum.
    qint64 value = 0;
    constexpr qint64 minimum = std::numeric_limits<qint64>::min();
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == minimum)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace nemba
