#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// How often the process ended for each reason in a period.
struct ExitCounts
{
    qint64 normal = 0;
    qint64 memoryLimit = 0;
    qint64 memoryPressure = 0;
    qint64 cpuLimit = 0;
    qint64 badAccess = 0;
    qint64 abnormal = 0;
    qint64 watchdog = 0;
    qint64 lockedFile = 0;
    qint64 bgTaskTimeout = 0;
    qint64 illegalInstruction = 0;
};

struct ExitMetrics
{
    ExitCounts foreground;
    ExitCounts background;
};

// One period's summary of how the application ended.
struct ExitMetricPayload
{
    QDateTime begin;
    QDateTime end;
    std::optional<ExitMetrics> exits;
};

// Writes one warning line per payload that carries exits, through the log
// facade (category "metrickit"), so the counts reach the system log and the
// crash reporter's log.
class ExitMetricsReporter
{
public:
    void didReceiveMetricPayloads(const QList<ExitMetricPayload> &payloads) const;

    // "MetricKit exits <begin>–<end>: foreground[...] background[...]".
    [[nodiscard]] static QString line(const QDateTime &begin, const QDateTime &end, const ExitMetrics &exits);
    // "2025-01-01 10:00:00 +0000".
    [[nodiscard]] static QString dateText(const QDateTime &time);
};

} // namespace nemba
