#pragma once

#include "HermesLocation.h"
#include "HermesProfiles.h"
#include "LocalAgentDiscovery.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace nemba {

class LoginShellEnvironment;

// Whether Hermes is on this computer and which of its homes and profiles can
// become bots. Fixed at creation; every question looks at the disk again and
// may run "hermes gateway list", so ask off the UI thread. Never fails: what
// cannot be read reads as absent.
class HermesInstallationScanner
{
public:
    // Entries of which any one makes a folder a Hermes home, in the order they are looked for.
    static const QStringList markers;

    HermesInstallationScanner(HermesLocation location, HermesCommand command,
                              std::shared_ptr<const HermesProfileListing> profiles);

    // The location from `environment`; the profile lister runs with
    // `listerEnvironment` (the application's own by default).
    [[nodiscard]] static HermesInstallationScanner fromEnvironment(const QMap<QString, QString> &environment,
                                                                   const QString &userHome,
                                                                   const QMap<QString, QString> &listerEnvironment);
    // `environment` with HERMES_HOME from the login shell when it has no usable one.
    [[nodiscard]] static QMap<QString, QString> scanEnvironment(QMap<QString, QString> environment,
                                                                LoginShellEnvironment &loginShell);
    // A scanner of the application's environment, built off the UI thread.
    [[nodiscard]] static QCoro::Task<HermesInstallationScanner> live();

    [[nodiscard]] const HermesLocation &location() const { return m_location; }
    [[nodiscard]] HermesPresence presence() const;
    // The home, then its valid profiles in name order; empty unless the
    // presence is a home.
    [[nodiscard]] QList<HermesTUIInstallation> installations() const;
    // What the lister answers, else the folders under "profiles".
    [[nodiscard]] QStringList profileNames() const;

private:
    HermesLocation m_location;
    HermesCommand m_command;
    std::shared_ptr<const HermesProfileListing> m_profiles;
};

} // namespace nemba
