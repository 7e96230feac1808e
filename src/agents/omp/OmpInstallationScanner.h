#pragma once

#include "foundation/time/Clock.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nemba {

// An omp executable; `executable` is its identity. No version: it did not answer "--version".
struct OmpInstallation
{
    QString executable;
    std::optional<QString> version;

    // The name of the installation in setup rows: its version, else "OMP".
    [[nodiscard]] QString title() const { return version.value_or(QStringLiteral("OMP")); }

    friend bool operator==(const OmpInstallation &, const OmpInstallation &) = default;
};

// Where omp is looked for, and the PATH omp is given: the PATH entries of
// `environment`, then the Node version managers' folders, then the standard
// folders, each once and only when something is there. Blocks on the file
// system: run it off the UI thread.
struct OmpInstallationScanner
{
    // The user's home folder.
    QString home;
    // Where "PATH" and "XDG_DATA_HOME" are read, and what the version probe's
    // environment is based on.
    QMap<QString, QString> environment;
    // When set, scan() answers this and touches neither the disk nor a process.
    std::function<std::optional<OmpInstallation>()> stubbedScan;
    // How long omp may take to answer "--version".
    Duration probeLimit = std::chrono::seconds(30);

    // The six fixed folders, in search order.
    [[nodiscard]] QStringList standardDirectories() const;
    // The existing search folders, in search order, each once (exact text).
    [[nodiscard]] QStringList searchDirectories() const;
    // searchDirectories() joined with ":".
    [[nodiscard]] QString searchPath() const;
    // The first "omp" in the search folders that is an executable file (links
    // followed, not resolved in the answer).
    [[nodiscard]] std::optional<QString> locateExecutable() const;
    // What `executable --version` printed, trimmed; none when it could not
    // start, failed, printed nothing or outlasted probeLimit. Standard error
    // is never read.
    [[nodiscard]] std::optional<QString> probeVersion(const QString &executable) const;
    // The installation found, with its version when it answered; none without
    // omp. Blocks on the file system and the probe: never on the UI thread.
    [[nodiscard]] std::optional<OmpInstallation> scan() const;
};

// Each installed Node version's "installation/bin" and "bin" (nvm, fnm) in
// listing order, then Volta's and asdf's folders; nothing is checked to exist.
// fnm's data folder is "$XDG_DATA_HOME/fnm" when that is set, besides the
// usual "~/.local/share/fnm" and "~/.fnm".
[[nodiscard]] QStringList nodeVersionManagerDirectories(const QString &home, const QMap<QString, QString> &environment);

// The paths that exist (following links), each once by exact text, in order;
// empty texts are dropped. The search lists of command-line tools.
[[nodiscard]] QStringList existingFoldersOnce(const QStringList &paths);

} // namespace nemba
