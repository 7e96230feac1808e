/*
 * Translates between the schedule text of a Hermes cron job and the app's routine timing. Reading
 * tries an interval, then a single run, then a cron expression, and falls back to the text as
 * written, so it does not fail on odd input. Writing is stricter and throws for a timing the text
 * cannot express exactly. The cron check works downwards from field to item to value and looks at
 * form, not at ranges.
 */
#include "HermesSchedule.h"

#include "BackendError.h"

#include "services/WireHelpers.h"

#include <QSet>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <limits>

namespace nemba::HermesSchedule {

namespace {

// Line breaks are not in this set: they are control characters, so they stay in the text.
bool isTrimmedSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSpaces(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTrimmedSpace(text.at(start)))
        ++start;
    while (end > start && isTrimmedSpace(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// Unicode number characters, one or more.
bool isNumber(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const char32_t codePoint : text.toUcs4()) {
        if (!QChar::isNumber(codePoint))
            return false;
    }
    return true;
}

bool isValue(QStringView value)
{
    static const QSet<QString> names{"sun", "mon", "tue", "wed", "thu", "fri", "sat", "jan", "feb", "mar",
                                     "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const QString lowered = value.toString().toLower();
    if (lowered == QLatin1String("*") || lowered == QLatin1String("?") || lowered == QLatin1String("l") || names.contains(lowered))
        return true;
    // The names are tested before this, since "jul" also ends in l and would fail as a number.
    // Here "5l" and "15w" pass, while a lone "w" leaves nothing before it and fails.
    if (lowered.endsWith(u'l') || lowered.endsWith(u'w'))
        return isNumber(value.chopped(1));
    return isNumber(value);
}

bool isItem(QStringView item)
{
    if (const qsizetype hash = item.indexOf(u'#'); hash >= 0) {
        const QStringView rest = item.sliced(hash + 1);
        if (!rest.isEmpty() && !isNumber(rest))
            return false;
        item = item.first(hash);
    }
    // Suffixes come off from the right before the range is split: "1-5/2" gives the step 2 and
    // then the values 1 and 5. An empty side, as in "1-", stays in the list and fails as a value.
    if (const qsizetype slash = item.indexOf(u'/'); slash >= 0) {
        if (!isNumber(item.sliced(slash + 1)))
            return false;
        item = item.first(slash);
    }
    const QList<QStringView> values = item.split(u'-');
    if (values.size() > 2)
        return false;
    for (const QStringView value : values) {
        if (!isValue(value))
            return false;
    }
    return true;
}

bool isField(QStringView field)
{
    for (const QStringView item : field.split(u',')) {
        if (!isItem(item))
            return false;
    }
    return true;
}

} // namespace

BackendRoutineTiming timing(const QString &schedule, const std::optional<QDateTime> &nextRunAt)
{
    const QString text = trimmedSpaces(schedule);
    if (text.startsWith(QLatin1String("every ")) && text.endsWith(u'm')) {
        // Skips the 6 units of "every " and drops the final m: "every 15m" has 9 units, so 2 are
        // taken from position 6, giving "15".
        const QStringView count = QStringView(text).sliced(6, text.size() - 7);
        const std::optional<qint64> minutes = count.isEmpty() ? std::nullopt : parseDecimalInteger(count);
        // The upper bound keeps the interval within a qint64 when counted in nanoseconds, which
        // allows up to 153,722,867 minutes.
        if (minutes && *minutes > 0 && *minutes <= std::numeric_limits<qint64>::max() / 60'000'000'000)
            return BackendRoutineTiming::every(std::chrono::minutes(*minutes));
    }
    // Without a next run there is no moment to give. The text then goes on to the cron check,
    // where "once" is not a valid field, and ends up shown as written.
    if (text.startsWith(QLatin1String("once ")) && nextRunAt)
        return BackendRoutineTiming::once(*nextRunAt);
    const QStringList fields = text.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() == 5 || fields.size() == 6) {
        bool valid = true;
        for (const QString &field : fields)
            valid = valid && isField(field);
        if (valid)
            return BackendRoutineTiming::cron(text);
    }
    return BackendRoutineTiming::other(text);
}

QString hermesSchedule(const BackendRoutineTiming &timing)
{
    // Written in UTC, the text names the same moment whatever time zone its reader is in.
    if (const auto *once = timing.asOnce())
        return once->at.toUTC().toString(Qt::ISODate);
    if (const auto *every = timing.asEvery()) {
        if (every->anchor)
            throw BackendError::unsupported(QStringLiteral("Hermes cannot start an interval at a chosen time."));
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(every->interval);
        // The cast cuts off part minutes, so comparing back finds them: 90 seconds become 1
        // minute, which differs, and 30 seconds become 0.
        if (minutes.count() < 1 || minutes != every->interval)
            throw BackendError::unsupported(QStringLiteral("Hermes runs a routine on whole minutes, at most once a minute."));
        return QStringLiteral("every %1m").arg(minutes.count());
    }
    if (const auto *cron = timing.asCron()) {
        if (cron->timeZone && *cron->timeZone != QTimeZone::systemTimeZone())
            throw BackendError::unsupported(QStringLiteral("Hermes runs cron expressions in its own time zone, not %1.")
                                                .arg(QString::fromUtf8(cron->timeZone->id())));
        return cron->expression;
    }
    throw BackendError::unsupported(QStringLiteral("Hermes cannot take this timing as written: ") + timing.asOther()->display);
}

} // namespace nemba::HermesSchedule
