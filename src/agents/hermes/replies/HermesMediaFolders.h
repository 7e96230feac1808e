#pragma once

#include <QString>
#include <QStringList>

// The folders whose files a Hermes back end may hand out: checked when a
// reply names a file and again when the file is read.
namespace nemba::HermesMediaFolders {

// The folders in their resolved form (links followed); missing ones are
// left out. Touches the disk: call it off the main thread.
[[nodiscard]] QStringList resolved(const QStringList &folders);

// Whether the resolved `path` lies inside one of the resolved `folders`, by
// whole path components: "/a/bc" is not inside "/a/b".
[[nodiscard]] bool contains(const QStringList &folders, const QString &path);

} // namespace nemba::HermesMediaFolders
