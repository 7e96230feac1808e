/*
 * Reads the real user's entry from the system's user database and maps profile names to folders
 * under a Hermes home. A name is checked before it becomes part of a path, so one with a slash or
 * dots cannot lead out of "profiles".
 */
#include "HermesProfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

namespace nemba {

std::optional<UserDatabaseEntry> currentUserEntry()
{
    struct passwd entry{};
    struct passwd *found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    // A missing entry is reported as success with a null result, hence both tests. The entry's
    // strings point into buffer and are copied before it goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return std::nullopt;
    return UserDatabaseEntry{found->pw_dir ? QFile::decodeName(found->pw_dir) : QString(),
                             found->pw_shell ? QFile::decodeName(found->pw_shell) : QString()};
}

QString userHomeDirectory()
{
    const std::optional<UserDatabaseEntry> entry = currentUserEntry();
    return entry && !entry->home.isEmpty() ? entry->home : QDir::homePath();
}

bool isValidProfileName(const QString &name)
{
    if (name.size() > 64)
        return false;
    // \z matches only at the very end, whereas $ would also accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9][a-z0-9_-]*\\z"));
    return pattern.match(name).hasMatch();
}

std::optional<QString> hermesProfileHome(const std::optional<QString> &name, const QString &root)
{
    QString folder;
    if (!name || *name == QLatin1String("default")) {
        folder = root;
    } else {
        if (!isValidProfileName(*name))
            return std::nullopt;
        folder = QDir(root).filePath(QStringLiteral("profiles/") + *name);
    }
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

} // namespace nemba
