#pragma once

#include "foundation/system/Log.h"

#include <QString>
#include <QStringList>

namespace nemba {

// The log of what is kept on disk: the roots and the serial file writer.
NEMBA_DECLARE_LOGGING_CATEGORY(lcStorage)

// The two user folders that everything Nemba keeps on disk hangs below.
enum class StorageFolder {
    applicationSupport, // lasting data
    caches,             // data that can be made again
};

// The root folder for `folder`: the platform's generic data or cache location
// followed by "com.quellbrook.nemba". In a test host both roots sit below one
// fresh temporary folder per run (isolatedStorageBase), as "ApplicationSupport"
// and "Caches". Computed once per process; never created here: whoever stores
// something below a root makes the folders it needs.
[[nodiscard]] QString storageRoot(StorageFolder folder);
[[nodiscard]] QString applicationSupportRoot();
[[nodiscard]] QString cachesRoot();

// "<temporary folder>/NembaTestHost/<UUID>": the base of both roots in a test
// host. The UUID is upper-case without braces and made once per process.
[[nodiscard]] QString isolatedStorageBase();

// Removes each file or folder in order; a failure (missing, no permission) is
// ignored and the next one is tried.
void removeFiles(const QStringList &paths);

// Moves a file or folder to the user's Trash, as QFile::moveToTrash does, and
// first makes the user's data folder that holds the home Trash when it is
// missing (a fresh account, a minimal system): Qt makes only the Trash itself
// and fails below a missing parent. False when it could not be moved.
[[nodiscard]] bool moveToTrash(const QString &path);

} // namespace nemba
