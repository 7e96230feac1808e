#pragma once

#include "DelegationThread.h"
#include "services/SerialFileWriter.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

namespace nemba {

// Keeps every chat's delegation threads across launches: one JSON file per chat
// ("<chat id with / as _>.json") in a folder of the application-support root.
// Lives on the main thread; encoding and every write and removal run on the
// store's own file writer, in the order they were asked for, so the last
// operation for a chat decides its file.
//
// A file that does not decode, or is too large to read at start, is moved
// aside at load (to "<name>.corrupt.<n>", never over an earlier copy) and the
// store starts without it. A file that
// cannot be read, or cannot be moved aside, is left where it is and no save of
// its chat replaces or removes it during this run; only deleteChat does.
class DelegationStore
{
public:
    // Makes "<application-support root>/<folderName>" when missing (an absolute
    // folder name is taken as it is); a failure
    // shows up later as writes that fail and loads that find nothing.
    explicit DelegationStore(const QString &folderName);

    DelegationStore(const DelegationStore &) = delete;
    DelegationStore &operator=(const DelegationStore &) = delete;

    // Every readable thread of every chat, oldest last turn first. Reads
    // synchronously; does not wait for queued writes.
    [[nodiscard]] QList<DelegationThread> load();

    // Queues the write of a chat's complete thread list as it is now (later
    // changes to the caller's threads do not reach it); the conversion runs on
    // the writer. An empty list removes the file.
    void save(const QList<DelegationThread> &threads, const QString &chatID);
    // Queues the removal of a chat's file: the chat purge.
    void deleteChat(const QString &chatID);

    // The last load may have left threads out: the folder could not be listed,
    // or a file could not be read or moved aside.
    [[nodiscard]] bool loadWasIncomplete() const { return m_loadWasIncomplete; }
    // Every damaged file kept aside in the folder, as the last load found or left it.
    [[nodiscard]] const QStringList &movedAsidePaths() const { return m_movedAsidePaths; }
    // The files the last load set aside, each with the name it was kept under.
    [[nodiscard]] const QList<SetAsideFile> &setAsideNow() const { return m_setAsideNow; }
    // Called on the writer's thread after a file could not be written.
    void setWriteFailureHandler(std::function<void()> handler);

    // Blocks until every queued operation has run.
    void flush();

    [[nodiscard]] const QString &directory() const { return m_directory; }
    // The chat id with every "/" replaced by "_", then ".json".
    [[nodiscard]] static QString fileName(const QString &chatID);

private:
    // Paths that no save may replace or remove, shared with the writer's jobs.
    struct Protection;

    [[nodiscard]] QString filePath(const QString &chatID) const;
    void removeFile(const QString &chatID, bool purge);
    void moveAside(const QString &path, bool tooLarge = false);

    QString m_directory;
    QSet<QString> m_deletedChatIDs;
    bool m_loadWasIncomplete = false;
    QStringList m_movedAsidePaths;
    QList<SetAsideFile> m_setAsideNow;
    std::shared_ptr<Protection> m_protection;
    SerialFileWriter m_writer; // last: drained first on destruction
};

} // namespace nemba
