/*
 * Resolves folders to canonical paths and tests whether a path lies within one, by comparing text
 * alone.
 */
#include "HermesMediaFolders.h"

#include "services/LocalAgentFile.h"

#include <QFileInfo>

namespace nemba::HermesMediaFolders {

QStringList resolved(const QStringList &folders)
{
    QStringList paths;
    for (const QString &folder : folders) {
        // canonicalFilePath() is empty for a folder that does not exist, which drops it.
        const QString path = QFileInfo(LocalAgentFile::expandedPath(folder)).canonicalFilePath();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

bool contains(const QStringList &folders, const QString &path)
{
    for (const QString &folder : folders) {
        // The added slash keeps "/srv/media2/a" out of "/srv/media". `path` must be canonical too,
        // as links are not followed here.
        if (path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'))
            return true;
    }
    return false;
}

} // namespace nemba::HermesMediaFolders
