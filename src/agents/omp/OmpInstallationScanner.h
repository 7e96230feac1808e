#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace nemba {

// Where omp is looked for, and the PATH omp is given: the PATH entries of
// `environment`, then the Node version managers' folders, then the standard
// folders, each once and only when something is there. Blocks on the file
// system: run it off the UI thread.
struct OmpInstallationScanner
{
    // The user's home folder.
    QString home;
    // Where "PATH" and "XDG_DATA_HOME" are read.
    QMap<QString, QString> environment;

    // The six fixed folders, in search order.
    [[nodiscard]] QStringList standardDirectories() const;
    // The existing search folders, in search order, each once (exact text).
    [[nodiscard]] QStringList searchDirectories() const;
    // searchDirectories() joined with ":".
    [[nodiscard]] QString searchPath() const;
};

// Each installed Node version's "installation/bin" and "bin" (nvm, fnm) in
// listing order, then Volta's and asdf's folders; nothing is checked to exist.
// fnm's data folder is "$XDG_DATA_HOME/fnm" when that is set, besides the
// usual "~/.local/share/fnm" and "~/.fnm".
[[nodiscard]] QStringList nodeVersionManagerDirectories(const QString &home, const QMap<QString, QString> &environment);

} // namespace nemba
