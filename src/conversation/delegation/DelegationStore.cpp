/*
 * Stores each chat's threads in a JSON file, reading them all synchronously at load and passing
 * writes and removals to one serial writer. A file that cannot be read at load has its path put in
 * Protection, which queued jobs consult when they run, so a later save leaves it alone; a damaged
 * file is renamed instead. Load and the jobs run on different threads, which is why that shared
 * state sits behind a mutex. Removed chats are also remembered by id, so that a load does not
 * bring back a file whose removal is still queued.
 */
#include "DelegationStore.h"

#include "StoredThread.h"
#include "services/StorageRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace nemba {

namespace {

// isMovedAside spells the same marker out in its pattern, so the two have to change together.
const QString corruptMarker = QStringLiteral(".corrupt");

// "<chat file>.corrupt.<n>": never a chat file, whose name ends in ".json".
bool isMovedAside(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("\\.json\\.corrupt\\.[0-9]+$"));
    return form.match(name).hasMatch();
}

QList<StoredThread> decodeFile(const QByteArray &bytes)
{
    // The save job opens a scope with the same coding. Both ends must agree, or stored dates would
    // come back as different times.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return decodeJson<QList<StoredThread>>(bytes);
}

} // namespace

// Queued jobs each hold a shared_ptr to this, so it lives as long as the last job that needs it.
struct DelegationStore::Protection
{
    QMutex mutex;
    QSet<QString> paths;

    bool contains(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return paths.contains(path);
    }
    void insert(const QString &path)
    {
        QMutexLocker lock(&mutex);
        paths.insert(path);
    }
    void remove(const QString &path)
    {
        QMutexLocker lock(&mutex);
        paths.remove(path);
    }
    void reportWriteFailure()
    {
        // The mutex stays locked during the call, so the handler cannot be swapped while it runs.
        // The handler must therefore not call anything that takes this non-recursive mutex, such
        // as setWriteFailureHandler.
        QMutexLocker lock(&mutex);
        if (onWriteFailure)
            onWriteFailure();
    }

    std::function<void()> onWriteFailure;
};

void DelegationStore::setWriteFailureHandler(std::function<void()> handler)
{
    QMutexLocker lock(&m_protection->mutex);
    m_protection->onWriteFailure = std::move(handler);
}

DelegationStore::DelegationStore(const QString &folderName)
    : m_directory(QDir(applicationSupportRoot()).filePath(folderName))
    , m_protection(std::make_shared<Protection>())
{
    if (!QDir().mkpath(m_directory))
        logWarning(QStringLiteral("Could not create the delegation folder %1").arg(m_directory), lcStorage());
}

QString DelegationStore::fileName(const QString &chatID)
{
    QString name = chatID;
    // Left in, a slash would make the name point into a subfolder: "team/7" becomes "team_7.json".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".json");
}

QString DelegationStore::filePath(const QString &chatID) const
{
    return QDir(m_directory).filePath(fileName(chatID));
}

QList<DelegationThread> DelegationStore::load()
{
    m_loadWasIncomplete = false;
    m_movedAsidePaths.clear();
    const QDir folder(m_directory);
    const QFileInfo folderInfo(m_directory);
    // A folder that does not exist counts as an empty store. Only one that is there but cannot be
    // listed makes the load incomplete.
    if (folderInfo.exists() && (!folderInfo.isDir() || !folderInfo.isReadable())) {
        logWarning(QStringLiteral("Could not list the delegation folder %1").arg(m_directory), lcStorage());
        m_loadWasIncomplete = true;
        return {};
    }

    QList<StoredThread> stored;
    // Hidden entries are asked for because a chat id that begins with a dot gives a hidden file on
    // Unix. The listing needs no order, as the threads are sorted at the end.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        if (isMovedAside(name)) {
            m_movedAsidePaths.append(path);
            continue;
        }
        if (QFileInfo(name).suffix() != QLatin1String("json"))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Removed since the listing (a deleted chat's file, say): missing, not unreadable.
            if (!QFileInfo::exists(path))
                continue;
            // Unreadable is not missing: keep it out of every save this run.
            logWarning(QStringLiteral("Could not read the delegation file %1: %2").arg(name, file.errorString()),
                       lcStorage());
            m_protection->insert(path);
            m_loadWasIncomplete = true;
            continue;
        }
        // Checked before readAll, so that an oversized file is not brought into memory.
        if (file.size() > largestStoredFileSize) {
            logWarning(QStringLiteral("The delegation file %1 is %2 bytes, more than a thread file may have; moving it aside")
                           .arg(name)
                           .arg(file.size()),
                       lcStorage());
            // Closed before the move, since some platforms refuse to rename an open file.
            file.close();
            moveAside(path, true);
            continue;
        }
        const QByteArray bytes = file.readAll();
        // readAll returns whatever it got even after an error. Without this check a partial read
        // would fail to decode and a sound file would be moved aside as damaged.
        if (file.error() != QFileDevice::NoError) {
            logWarning(QStringLiteral("Could not read the delegation file %1: %2").arg(name, file.errorString()),
                       lcStorage());
            m_protection->insert(path);
            m_loadWasIncomplete = true;
            continue;
        }
        file.close();
        try {
            // Appended only once the whole file has decoded, so a damaged file adds no threads and
            // the other chats still load.
            stored.append(decodeFile(bytes));
        } catch (const DecodingError &error) {
            logWarning(QStringLiteral("The delegation file %1 is damaged (%2 at %3); moving it aside")
                           .arg(name, error.debugDescription(), error.pathText()),
                       lcStorage());
            moveAside(path);
        }
    }

    QList<DelegationThread> threads;
    threads.reserve(stored.size());
    for (const StoredThread &record : stored) {
        // The file of a chat removed during this run may still be on disk, because load does not
        // wait for the writer.
        if (!m_deletedChatIDs.contains(record.chatID))
            threads.append(record.makeThread());
    }
    // The key is the start of the last turn, so each thread must have at least one turn here:
    // constLast may not be called on an empty list. Threads with equal times stay in the order
    // they were read.
    std::stable_sort(threads.begin(), threads.end(), [](const DelegationThread &a, const DelegationThread &b) {
        return a.turns.constLast().startedAt < b.turns.constLast().startedAt;
    });
    return threads;
}

void DelegationStore::moveAside(const QString &path, bool tooLarge)
{
    // Writes of this file queued earlier land first, so the copy kept is the newest.
    m_writer.flush();
    // The first free number: an earlier copy is never replaced.
    for (int number = 1; number < 10000; ++number) {
        // With ".corrupt.1" and ".corrupt.2" taken, "a.json" is moved to "a.json.corrupt.3".
        const QString aside = path + corruptMarker + QLatin1Char('.') + QString::number(number);
        if (QFileInfo::exists(aside))
            continue;
        if (QFile::rename(path, aside)) {
            logWarning(QStringLiteral("Moved the damaged delegation file aside to %1").arg(QFileInfo(aside).fileName()),
                       lcStorage());
            // The folder was listed before this rename, so load's loop does not come across the
            // new name and it is added here.
            m_movedAsidePaths.append(aside);
            m_setAsideNow.append({QFileInfo(path).fileName(), QFileInfo(aside).fileName(), tooLarge});
            return;
        }
        // Only a name in use leads to the next number. A failed rename ends the search and falls
        // through to protecting the file where it is.
        break;
    }
    logError(QStringLiteral("Could not move the damaged delegation file %1 aside; it is kept as it is")
                 .arg(QFileInfo(path).fileName()),
             lcStorage());
    m_protection->insert(path);
    m_loadWasIncomplete = true;
}

void DelegationStore::save(const QList<DelegationThread> &threads, const QString &chatID)
{
    // An empty list removes the file without the purge flag, so a protected file stays.
    if (threads.isEmpty()) {
        removeFile(chatID, false);
        return;
    }
    const QString path = filePath(chatID);
    // Lifts the mark of an earlier removal, or the next load would leave this chat out.
    m_deletedChatIDs.remove(chatID);
    // The threads are shared copies: the caller's later changes detach from
    // them, so converting on the writer still writes the list as it is now and
    // keeps the caller's part to a copy of the list.
    m_writer.add([path, threads, protection = m_protection] {
        // Asked when the job runs and not when it is queued, so a path protected in between is
        // respected as well.
        if (protection->contains(path)) {
            logWarning(QStringLiteral("Not replacing the unreadable delegation file %1").arg(QFileInfo(path).fileName()),
                       lcStorage());
            return;
        }
        // Converted and encoded straight into the file, a turn at a time.
        QString failure;
        bool written = false;
        try {
            const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
            written = SerialFileWriter::writeAtomically(
                path, [&threads](const ByteSink &sink) { StoredThread::encodeFile(threads, sink); }, failure);
        } catch (const EncodingError &error) {
            logError(QStringLiteral("Could not encode the delegation file %1: %2")
                         .arg(QFileInfo(path).fileName(), error.debugDescription()),
                     lcStorage());
            // Threads that cannot be encoded are only logged; the failure handler hears of failed
            // writes alone.
            return;
        }
        if (!written) {
            logError(failure, lcStorage());
            protection->reportWriteFailure();
        }
    });
}

void DelegationStore::deleteChat(const QString &chatID)
{
    removeFile(chatID, true);
}

void DelegationStore::removeFile(const QString &chatID, bool purge)
{
    const QString path = filePath(chatID);
    // Marked before the job is queued, so a load that runs ahead of the removal already skips the
    // chat.
    m_deletedChatIDs.insert(chatID);
    m_writer.add([path, purge, protection = m_protection] {
        if (purge) {
            // The purge also ends the protection, so a later save under the same id can write its
            // file again.
            protection->remove(path);
        } else if (protection->contains(path)) {
            logWarning(QStringLiteral("Not removing the unreadable delegation file %1").arg(QFileInfo(path).fileName()),
                       lcStorage());
            return;
        }
        removeFiles({path});
    });
}

void DelegationStore::flush()
{
    m_writer.flush();
}

} // namespace nemba
