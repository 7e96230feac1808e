/*
 * Keeps one identifier per installation: the first load stores a new one, and later loads return
 * the stored text unchanged.
 */
#include "TelemetrySettings.h"

#include "platform/UserDefaults.h"

#include <QUuid>

namespace nemba {

TelemetrySettings TelemetrySettings::load(UserDefaults &defaults)
{
    if (const auto stored = defaults.string(installIDKey))
        return {*stored};
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    defaults.set(installIDKey, fresh);
    return {fresh};
}

} // namespace nemba
