/*
 * Decides where stored data goes and takes files away again. Both roots come from one computation,
 * which picks a per-run temporary base in a test host and the user's folders otherwise. Each
 * result is kept in a function-local static, so what the first call finds holds for the whole
 * process. Removal either deletes outright or goes through the Trash.
 */
#include "StorageRoots.h"

#include "foundation/system/Log.h"
#include "foundation/system/TestHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcStorage, "storage")

namespace {

const QString kBundleIdentifier = QStringLiteral("com.quellbrook.nemba");

QString computeRoot(StorageFolder folder)
{
    if (runsInTestHost()) {
        return isolatedStorageBase() + QLatin1Char('/')
            + (folder == StorageFolder::applicationSupport ? QStringLiteral("ApplicationSupport")
                                                           : QStringLiteral("Caches"));
    }
    const auto location = folder == StorageFolder::applicationSupport ? QStandardPaths::GenericDataLocation
                                                                      : QStandardPaths::GenericCacheLocation;
    QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty()) {
        // Without a home folder there is no user location; keep data out of "/".
        logError(QStringLiteral("no user folder for storage; using the temporary folder"), lcStorage());
        // Both folders share one temporary path here, so the suffix keeps them apart: "/tmp" gives
        // "/tmp/data/…" and "/tmp/cache/…".
        base = QDir::tempPath() + (folder == StorageFolder::applicationSupport ? QStringLiteral("/data")
                                                                               : QStringLiteral("/cache"));
    }
    return base + QLatin1Char('/') + kBundleIdentifier;
}

} // namespace

QString isolatedStorageBase()
{
    // Static because both roots call this: a fresh UUID per call would put them under different
    // bases.
    static const QString base = QDir::tempPath() + QStringLiteral("/NembaTestHost/")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return base;
}

QString applicationSupportRoot()
{
    static const QString root = computeRoot(StorageFolder::applicationSupport);
    return root;
}

QString cachesRoot()
{
    static const QString root = computeRoot(StorageFolder::caches);
    return root;
}

QString storageRoot(StorageFolder folder)
{
    return folder == StorageFolder::applicationSupport ? applicationSupportRoot() : cachesRoot();
}

void removeFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        // isDir() follows links, so a link to a folder needs the second test to reach the plain
        // remove.
        const QFileInfo info(path);
        // A link is removed itself, never what it points to.
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

bool moveToTrash(const QString &path)
{
    // A folder that already exists keeps its permissions. If making it fails, the move is tried
    // anyway and its result is what the caller gets.
    if (const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        !dataHome.isEmpty()) {
        // Private to the user, as the base directory rules ask of a data home made anew.
        if (!QFileInfo::exists(dataHome) && QDir().mkpath(dataHome))
            QFile::setPermissions(dataHome, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QFile::moveToTrash(path);
}

} // namespace nemba
