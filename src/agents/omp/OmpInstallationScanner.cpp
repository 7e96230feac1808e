/*
 * Finds the omp executable and asks it for its version. The candidate folders are gathered in
 * order of precedence, reduced by existingFoldersOnce(), and then used in two ways:
 * locateExecutable() takes the first match, and searchPath() joins them into the PATH handed to
 * omp. scan() ties the steps together. Results are not cached, so each call reads the file system
 * again.
 */
#include "OmpInstallationScanner.h"

#include "platform/CommandProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace nemba {

QStringList nodeVersionManagerDirectories(const QString &home, const QMap<QString, QString> &environment)
{
    const QDir homeDir(home);
    QStringList roots{homeDir.filePath(QStringLiteral(".nvm/versions/node"))};
    if (const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME")); !dataHome.isEmpty())
        roots.append(QDir(dataHome).filePath(QStringLiteral("fnm/node-versions")));
    roots.append(homeDir.filePath(QStringLiteral(".local/share/fnm/node-versions")));
    roots.append(homeDir.filePath(QStringLiteral(".fnm/node-versions")));

    // A root that does not exist lists no entries, so unused version managers add nothing here.
    QStringList entries;
    for (const QString &root : std::as_const(roots)) {
        const QDir dir(root);
        // The file system's own order: an installed version is not ranked.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Unsorted))
            entries.append(dir.filePath(name));
    }
    QStringList folders;
    for (const QString &entry : std::as_const(entries)) {
        // Both layouts are added for each entry without asking which manager made it;
        // searchDirectories() later drops the ones that do not exist.
        folders.append(entry + QStringLiteral("/installation/bin"));
        folders.append(entry + QStringLiteral("/bin"));
    }
    folders.append(homeDir.filePath(QStringLiteral(".volta/bin")));
    folders.append(homeDir.filePath(QStringLiteral(".asdf/shims")));
    return folders;
}

QStringList OmpInstallationScanner::standardDirectories() const
{
    const QDir homeDir(home);
    return {homeDir.filePath(QStringLiteral(".local/bin")),
            homeDir.filePath(QStringLiteral(".bun/bin")),
            homeDir.filePath(QStringLiteral(".npm-global/bin")),
            QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
            QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin")};
}

QStringList OmpInstallationScanner::searchDirectories() const
{
    // Order decides which omp wins: one on the PATH is found before one in a version manager's or
    // standard folder.
    QStringList candidates = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates += nodeVersionManagerDirectories(home, environment);
    candidates += standardDirectories();
    return existingFoldersOnce(candidates);
}

QStringList existingFoldersOnce(const QStringList &paths)
{
    QStringList folders;
    QSet<QString> seen;
    for (const QString &path : paths) {
        // Only the text is compared, so "/usr/bin" and "/usr/bin/" both stay.
        if (path.isEmpty() || seen.contains(path))
            continue;
        // Marked before the existence check, so a missing path that is listed twice is looked up
        // once.
        seen.insert(path);
        if (QFileInfo::exists(path))
            folders.append(path);
    }
    return folders;
}

QString OmpInstallationScanner::searchPath() const
{
    return searchDirectories().join(QLatin1Char(':'));
}

std::optional<QString> OmpInstallationScanner::locateExecutable() const
{
    for (const QString &folder : searchDirectories()) {
        const QString candidate = QDir(folder).filePath(QStringLiteral("omp"));
        const QFileInfo info(candidate);
        // isFile() keeps out a folder named "omp", which can carry the executable permission as
        // well.
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> OmpInstallationScanner::probeVersion(const QString &executable) const
{
    QMap<QString, QString> probeEnvironment = environment;
    // Asks for output without colour codes, which trimming would not remove from the version text.
    probeEnvironment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    // Replaces the inherited PATH, so the probe runs omp with the same search folders that
    // OmpLaunch::processTarget() builds for a launch.
    probeEnvironment.insert(QStringLiteral("PATH"), searchPath());
    const std::optional<QByteArray> output =
        CommandProbe{executable, {QStringLiteral("--version")}, probeEnvironment, std::nullopt, probeLimit}.run();
    if (!output)
        return std::nullopt;
    // Several lines stay several lines: no number is picked out of the answer.
    const QString version = QString::fromUtf8(*output).trimmed();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

std::optional<OmpInstallation> OmpInstallationScanner::scan() const
{
    if (stubbedScan)
        return stubbedScan();
    const std::optional<QString> executable = locateExecutable();
    if (!executable)
        return std::nullopt;
    // A failed probe leaves the version empty but still reports the installation.
    return OmpInstallation{*executable, probeVersion(*executable)};
}

} // namespace nemba
