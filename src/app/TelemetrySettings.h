#pragma once

#include <QString>

namespace nemba {

class UserDefaults;

// The installation's anonymous identifier, kept for the process's lifetime.
struct TelemetrySettings
{
    static inline const QString installIDKey = QStringLiteral("TelemetryInstallID");

    QString installID;

    // Reads "TelemetryInstallID"; without a stored text, stores and returns a
    // fresh lower-case UUID.
    [[nodiscard]] static TelemetrySettings load(UserDefaults &defaults);

    friend bool operator==(const TelemetrySettings &, const TelemetrySettings &) = default;
};

} // namespace nemba
