#include "HermesProfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

namespace nemba {

QString userHomeDirectory()
{
    struct passwd entry{};
    struct passwd *found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    if (getpwuid_r(getuid(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return QFile::decodeName(found->pw_dir);
    return QDir::homePath();
}

bool isValidProfileName(const QString &name)
{
    if (name.size() > 64)
        return false;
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
