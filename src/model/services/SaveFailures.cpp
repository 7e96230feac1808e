/*
 * Brings a failed save from whichever thread saw it to the main thread, through one process-wide
 * object that emits its signal from a queued call.
 */
#include "SaveFailures.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nemba {

SaveFailures &SaveFailures::shared()
{
    static SaveFailures *const failures = [] {
        auto *made = new SaveFailures;
        // Receivers live on the main thread whichever thread reports first.
        if (QCoreApplication *application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return *failures;
}

void SaveFailures::report(Data data)
{
    SaveFailures &failures = shared();
    // Queued even on the main thread, so no slot runs inside report().
    QMetaObject::invokeMethod(&failures, [&failures, data] { Q_EMIT failures.failed(data); }, Qt::QueuedConnection);
}

} // namespace nemba
