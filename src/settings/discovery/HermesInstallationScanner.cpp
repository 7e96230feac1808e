/*
 * Decides from the disk whether a folder is a Hermes home and lists that home and its profiles as
 * installations. The factory functions settle the environment and location first; after that
 * presence() classifies the folder, and installations() goes on only when the answer is a home.
 * Profile names come from the lister or, if it has no answer, from the folders on disk. Each call
 * works afresh, as no result is stored.
 */
#include "HermesInstallationScanner.h"

#include "HermesLaunchStore.h"
#include "HermesProfileLister.h"
#include "LoginShellEnvironment.h"

#include "foundation/async/DetachedTask.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace nemba {

// Only existence is tested, so an entry counts whether it is a file or a folder, and an empty one
// is enough.
const QStringList HermesInstallationScanner::markers{QStringLiteral("config.yaml"), QStringLiteral(".env"),
                                                     QStringLiteral("profiles"), QStringLiteral("hermes-agent"),
                                                     QStringLiteral("gateway.json")};

HermesInstallationScanner::HermesInstallationScanner(HermesLocation location, HermesCommand command,
                                                     std::shared_ptr<const HermesProfileListing> profiles)
    : m_location(std::move(location))
    , m_command(std::move(command))
    , m_profiles(std::move(profiles))
{
}

HermesInstallationScanner HermesInstallationScanner::fromEnvironment(const QMap<QString, QString> &environment,
                                                                     const QString &userHome,
                                                                     const QMap<QString, QString> &listerEnvironment)
{
    HermesLocation location = HermesLocation::fromEnvironment(environment, userHome);
    // The lister must be built before location is moved into the result, since it reads
    // location.url.
    auto lister = std::make_shared<LiveHermesProfileLister>(location.url, HermesCommand{userHome, listerEnvironment});
    return {std::move(location), HermesCommand{userHome, environment}, std::move(lister)};
}

QMap<QString, QString> HermesInstallationScanner::scanEnvironment(QMap<QString, QString> environment,
                                                                  LoginShellEnvironment &loginShell)
{
    // A value of blanks alone counts as unset. The login shell is asked only in that case, so a
    // value set by the application wins.
    if (!environment.value(QStringLiteral("HERMES_HOME")).trimmed().isEmpty())
        return environment;
    if (std::optional<QString> value = loginShell.value(QStringLiteral("HERMES_HOME")))
        environment.insert(QStringLiteral("HERMES_HOME"), *value);
    return environment;
}

QCoro::Task<HermesInstallationScanner> HermesInstallationScanner::live()
{
    return runDetached<HermesInstallationScanner>([] {
        const QMap<QString, QString> application = BackendSpawnCarrier::applicationEnvironment();
        // Only the scanner's own environment gets the login shell's HERMES_HOME; the lister runs
        // with the application's environment as it is.
        return fromEnvironment(scanEnvironment(application, LoginShellEnvironment::shared()), userHomeDirectory(),
                               application);
    });
}

HermesPresence HermesInstallationScanner::presence() const
{
    HermesPresence presence;
    presence.location = m_location;
    presence.hasCommand = m_command.invocation(m_location.url).has_value();
    const QDir root(m_location.url);
    const bool hasMarker = std::any_of(markers.cbegin(), markers.cend(), [&root](const QString &marker) {
        return QFileInfo::exists(root.filePath(marker));
    });
    // A marker settles it, with or without a command. Without one, the default path means Hermes
    // is absent or has only its command, while a path chosen elsewhere is reported as unusable: an
    // existing folder gives notAHermesInstall, anything else rootMissing.
    if (hasMarker) {
        presence.state = HermesPresence::State::home;
    } else if (m_location.isDefaultPath()) {
        presence.state = presence.hasCommand ? HermesPresence::State::commandWithoutHome
                                             : HermesPresence::State::notInstalled;
    } else {
        presence.state = HermesPresence::State::unusableHome;
        presence.fault = QFileInfo(m_location.url).isDir() ? HermesLocation::Fault::notAHermesInstall
                                                           : HermesLocation::Fault::rootMissing;
    }
    return presence;
}

QList<HermesTUIInstallation> HermesInstallationScanner::installations() const
{
    if (presence().state != HermesPresence::State::home)
        return {};
    struct Profile
    {
        QString name;
        QString folder;
    };
    QList<Profile> profiles;
    for (const QString &name : profileNames()) {
        // The home itself stands for the default profile and is added below, so a listed "default"
        // would appear twice.
        if (name == QLatin1String("default"))
            continue;
        // A name for which no profile folder is found is left out.
        if (std::optional<QString> folder = hermesProfileHome(name, m_location.url))
            profiles.append({name, *folder});
    }
    // Sorting goes by character code, so "Work" comes before "alpha". With work, default and alpha
    // listed, the result is the home, alpha, work.
    std::stable_sort(profiles.begin(), profiles.end(), [](const Profile &a, const Profile &b) { return a.name < b.name; });
    // The default profile first, then the named ones by name.
    QList<HermesTUIInstallation> result;
    result.append({std::nullopt, QUrl::fromLocalFile(m_location.url), hermesInterpreter(m_location.url)});
    for (const Profile &profile : std::as_const(profiles))
        result.append({profile.name, QUrl::fromLocalFile(profile.folder), hermesInterpreter(profile.folder)});
    return result;
}

QStringList HermesInstallationScanner::profileNames() const
{
    if (m_profiles) {
        // An empty list is an answer too and is returned as it is; only nullopt leads to the
        // folders on disk.
        if (std::optional<QStringList> listed = m_profiles->profiles())
            return *listed;
    }
    const QDir folder(QDir(m_location.url).filePath(QStringLiteral("profiles")));
    // QDir::Dirs follows links to folders, as asking each entry whether it is a folder does.
    return folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace nemba
