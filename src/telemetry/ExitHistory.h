#pragma once

#include "FatalSignalRecorder.h"
#include "ExitMetricsReporter.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// How the last run ended, from three small files in one folder: a marker
// written when a run starts, replaced by an exit record when it quits
// cleanly, and the fatal-signal record. A marker left behind means the run
// did not quit cleanly; the signal record, if any, says why.
class ExitHistory
{
public:
    struct LastRun
    {
        ExitMetricPayload payload;
        std::optional<FatalSignalRecord> crash;
    };

    explicit ExitHistory(QString folder);

    // What the last run left, removed so it is reported once; none when
    // nothing is known of a last run. `now` ends a run whose end is unknown.
    [[nodiscard]] std::optional<LastRun> takeLastRun(const QDateTime &now);
    // This run began at `now`.
    void markStarted(const QDateTime &now);
    // This run quits cleanly at `now`.
    void markCleanExit(const QDateTime &now);

    [[nodiscard]] QString fatalSignalPath() const;

private:
    [[nodiscard]] QString path(const char *name) const;

    QString m_folder;
    QDateTime m_begin;
};

} // namespace nemba
