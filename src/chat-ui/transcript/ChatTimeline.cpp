#include "ChatTimeline.h"

#include <QLocale>

namespace nemba {

QString ChatDateHeader::label(const QDateTime &date, const QDateTime &now, const QTimeZone &zone)
{
    const QDateTime local = date.toTimeZone(zone);
    const QDateTime localNow = now.toTimeZone(zone);
    QString format = QStringLiteral("ddd, MMM d 'at' HH:mm");
    if (local.date() == localNow.date()) {
        format = QStringLiteral("HH:mm");
    } else {
        // Seven calendar days back in local time, so a daylight-saving change keeps the hour.
        const QDateTime weekAgo = localNow.addDays(-7);
        if (weekAgo.isValid() && local > weekAgo)
            format = QStringLiteral("dddd 'at' HH:mm");
    }
    return QLocale::c().toString(local, format);
}

} // namespace nemba
