/*
 * Formats exit counts as text and logs one warning for each payload that has them. The reasons
 * table sets both the names and their order, and listOf walks it once for each of the two
 * bracketed lists that line joins.
 */
#include "ExitMetricsReporter.h"

#include "TelemetryLog.h"

#include <QStringList>

namespace nemba {

namespace {

struct Reason
{
    // The printed name, the counter it reads through a member pointer, and whether the foreground
    // list may show it.
    const char *name;
    qint64 ExitCounts::*count;
    bool inForeground;
};

constexpr Reason reasons[] = {
    {"normal", &ExitCounts::normal, true},
    {"memoryLimit", &ExitCounts::memoryLimit, true},
    {"memoryPressure", &ExitCounts::memoryPressure, false},
    {"cpuLimit", &ExitCounts::cpuLimit, false},
    {"badAccess", &ExitCounts::badAccess, true},
    {"abnormal", &ExitCounts::abnormal, true},
    {"watchdog", &ExitCounts::watchdog, true},
    {"lockedFile", &ExitCounts::lockedFile, false},
    {"bgTaskTimeout", &ExitCounts::bgTaskTimeout, false},
    {"illegalInstruction", &ExitCounts::illegalInstruction, true},
};

QString listOf(const ExitCounts &counts, bool foreground)
{
    QStringList entries;
    for (const Reason &reason : reasons) {
        // A cpuLimit count of 2 is therefore left out of the foreground list but printed in the
        // background one.
        if (foreground && !reason.inForeground)
            continue;
        // Zero counts are dropped: normal 1 and badAccess 2 give "normal=1 badAccess=2".
        if (const qint64 count = counts.*reason.count; count >= 1)
            entries.append(QLatin1String(reason.name) + QLatin1Char('=') + QString::number(count));
    }
    return entries.isEmpty() ? QStringLiteral("none") : entries.join(QLatin1Char(' '));
}

} // namespace

void ExitMetricsReporter::didReceiveMetricPayloads(const QList<ExitMetricPayload> &payloads) const
{
    for (const ExitMetricPayload &payload : payloads) {
        if (payload.exits)
            logWarning(line(payload.begin, payload.end, *payload.exits), lcMetricKit());
    }
}

QString ExitMetricsReporter::line(const QDateTime &begin, const QDateTime &end, const ExitMetrics &exits)
{
    return QStringLiteral("MetricKit exits ") + dateText(begin) + QChar(0x2013) + dateText(end)
           + QStringLiteral(": foreground[") + listOf(exits.foreground, true) + QStringLiteral("] background[")
           + listOf(exits.background, false) + QLatin1Char(']');
}

QString ExitMetricsReporter::dateText(const QDateTime &time)
{
    // The offset is fixed text, so the conversion to UTC must come first; 12:00 at two hours ahead
    // prints as 10:00:00 +0000.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace nemba
