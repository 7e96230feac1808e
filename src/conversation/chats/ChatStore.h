#pragma once

#include "BackendConfiguration.h"
#include "BackendID.h"
#include "Chat.h"
#include "FileReference.h"
#include "foundation/time/Clock.h"
#include "services/SerialFileWriter.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace nemba {

struct ChatStoreFolderRead;

// Every chat of the user, in memory as one list sorted newest first, and each
// in a file "<id>.json" of the chat folder. The only writer of chat files; lives
// on the main thread.
//
// Each change hands the store's own writer a copy of the chat (implicit sharing
// makes that free); encoding and the atomic write happen there, in order, so a
// crash leaves the old or the new file. A chat changing often (a streaming
// reply) is written at most once per spacing: its first change goes at once,
// the ones after only keep the newest copy, written when the spacing is up or
// before anything that must follow it (a removal, waitForWrites, quitting, the
// store's end). The spacing leaves room for the file's last write to take its
// time (a long chat's take a good part of a second) and for the timer to come
// late, so what is on disk is never more than kWriteSpacing behind the chat:
// a kill loses at most that. A chat file that does not decode is
// moved aside at load ("<file>.corrupt", numbered when taken), never
// overwritten; one that cannot be read or moved stays where it is and no save
// of its id replaces it during this run. An id that is empty or holds a
// separator or ".." gets no file at all.
class ChatStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<nemba::Chat> chats READ chats NOTIFY chatsChanged)

public:
    static inline const QString defaultFolderName = QStringLiteral("Conversations");
    // The most a chat file may lag behind the chat while it changes.
    static constexpr Duration kWriteSpacing = std::chrono::seconds(1);
    // What the spacing keeps for a hand-over's timer to come late (a busy
    // window) and a write to take longer than the ones before it.
    static constexpr Duration kTimerSlack = std::chrono::milliseconds(150);
    // The spacing of a chat whose writes take no time.
    static constexpr Duration kQuickWriteSpacing = kWriteSpacing - kTimerSlack;

    // Loads the chats of `root`/`folderName` before it returns, making the folder when missing.
    explicit ChatStore(const QString &folderName, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ChatStore(const QString &root, const QString &folderName, Clock &clock = Clock::system(),
              QObject *parent = nullptr);
    // Settles a read of the chat folder made earlier (possibly on another thread).
    explicit ChatStore(ChatStoreFolderRead folder, Clock &clock = Clock::system(), QObject *parent = nullptr);
    // Writes every held copy and waits for every queued write.
    ~ChatStore() override;

    [[nodiscard]] const QList<Chat> &chats() const { return m_chats; }
    [[nodiscard]] const QString &directory() const { return m_directory; }
    // The listing failed or a file could not be read or set aside: the chats
    // may not be all there are, so nothing may be swept on the strength of them.
    [[nodiscard]] bool loadWasIncomplete() const { return m_loadWasIncomplete; }
    // Every damaged chat file kept aside in the folder, from this run and earlier
    // ones; what they name is not swept.
    [[nodiscard]] const QStringList &movedAsidePaths() const { return m_movedAsidePaths; }
    // The file names set aside by this run's load, each with the name it was kept under.
    [[nodiscard]] const QList<SetAsideFile> &setAsideNow() const { return m_setAsideNow; }

    // Stores the messages (not empty), making the chat when it is not listed.
    // False when nothing changed.
    bool updateChat(const QString &chatID, const MessageList &messages,
                    const QList<BackendConfiguration> &configurations, const std::optional<BackendID> &backendID,
                    bool isDM);
    void saveDraft(const QString &chatID, const QString &draft, const std::optional<BackendID> &backendID, bool isDM);
    bool assignBackend(const BackendID &backendID, const QString &chatID);
    void renameChat(const QString &chatID, const QString &title);
    // Only while the title is still `expected`; also for a chat staged for deletion.
    bool replaceTitle(const QString &chatID, const QString &expected, const QString &title);
    bool setUnread(const QString &chatID, bool isUnread);
    void archiveChat(const QString &chatID, const QDateTime &date);
    void unarchiveChat(const QString &chatID);
    // Takes the chat out of the list; its files stay until commitDelete.
    std::optional<Chat> stageDelete(const QString &chatID);
    // Removes both files of the id on the writer, after the chat's earlier writes.
    void commitDelete(const QString &chatID);
    void restoreDelete(const QString &chatID);
    void rebindBackendIDs(const QMap<BackendID, BackendID> &ids);
    // As rebindBackendIDs, and moves the given bot files to the new ids.
    void rebindFiles(const QMap<BackendID, BackendID> &ids, const QSet<FileReference> &files);

    // Blocks until every change so far is written, held copies too; for tests and shutdown.
    void waitForWrites();

    // `delay` from now, on a worker thread, newest chat first, reads the
    // messages every chat left undecoded: a long chat's are decoded for good,
    // so it opens as fast as one read whole at start; a short chat's only
    // checked, as it reads its file again when it opens. Stops with the store.
    // Chats whose stored messages turn out damaged are named once through
    // storedMessagesUnreadable.
    void decodeStoredMessagesAfter(std::chrono::milliseconds delay);

    // The chat file of `chatID`, or none when the id may not become a file name.
    [[nodiscard]] std::optional<QString> chatFilePath(const QString &chatID) const;

Q_SIGNALS:
    void chatsChanged(const QList<nemba::Chat> &chats);
    // A chat file could not be written (a full disk, say); the chat in memory is newer.
    void saveFailed();
    // The messages stored in these chat files (names in the folder) could not be
    // read: each chat shows none and its file keeps them as they are.
    void storedMessagesUnreadable(const QStringList &fileNames);

private:
    struct WriteState;
    // The last hand-over of one chat file to the writer, and the newest copy
    // held back since, waiting on `timer`.
    struct SpacedWrite
    {
        Instant handedOverAt;
        std::optional<Chat> held;
        TimerId timer{};
    };

    void load(ChatStoreFolderRead folder);
    void setAside(const QString &path, bool tooLarge);
    // Before the messages of a chat whose stored ones did not decode are
    // replaced: its file is kept aside as a damaged one, so they are not lost.
    void keepFileAside(const QString &chatID);
    void save(const Chat &chat);
    // `changesOften`: a held copy, its chat changing faster than the spacing.
    void queueWrite(const QString &path, const Chat &chat, bool changesOften);
    // Hands the copy held for `path`, if any, to the writer now.
    void handOverHeld(const QString &path);
    void handOverAllHeld();
    void removeFilesOf(const QString &chatID);
    // How long after a hand-over of `path` the next may follow, given how long
    // its last writes took from hand-over to the file in place.
    [[nodiscard]] Duration spacingOf(const QString &path) const;
    void sortChats();
    void normalizeDMs();
    void publish();
    [[nodiscard]] qsizetype indexOf(const QString &chatID) const;

    QString m_directory;
    QList<Chat> m_chats;
    QHash<QString, Chat> m_stagedDeletes;
    // Files that could not be read or moved aside: never written or removed this run.
    QSet<QString> m_protectedPaths;
    bool m_loadWasIncomplete = false;
    QStringList m_movedAsidePaths;
    QList<SetAsideFile> m_setAsideNow;
    Clock &m_clock;
    QHash<QString, SpacedWrite> m_spacedWrites;
    std::shared_ptr<WriteState> m_writeState;
    std::unique_ptr<SerialFileWriter> m_writer;
    std::shared_ptr<std::atomic<bool>> m_stopDecoding = std::make_shared<std::atomic<bool>>(false);
};

} // namespace nemba
