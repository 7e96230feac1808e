#include "ChatStore.h"

#include "AgentMention.h"
#include "ChatStoreFolderRead.h"
#include "foundation/system/HeapSettings.h"
#include "services/SerialFileWriter.h"
#include "services/StorageRoots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <list>

namespace nemba {

namespace {

const QString kTranscriptSuffix = QStringLiteral(".transcript.json");
// Chats of this many messages or more, or whose messages' text is this large,
// are decoded ahead, in the background: read and decoded as they open, they
// would hold up the window (a thousand messages, or a few long replies, take
// some milliseconds).
constexpr qsizetype kMessagesDecodedAhead = 200;
constexpr qsizetype kTextDecodedAhead = qsizetype(256) << 10;

// A chat id becomes a file name only when it cannot reach outside the folder.
bool isUsableFileStem(const QString &id)
{
    return !id.isEmpty() && !id.contains(u'/') && !id.contains(u'\\') && !id.contains(QStringLiteral(".."))
        && !id.contains(QChar(0));
}

// "<file>.corrupt", or "<file>.corrupt.N" for the first N not taken.
QString movedAsideName(const QString &path)
{
    QString kept = path + QStringLiteral(".corrupt");
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".corrupt.%1").arg(n);
    return kept;
}

} // namespace

// The newest queued write of each file, so an older one still waiting is
// skipped, and how long each file's last writes took.
struct ChatStore::WriteState
{
    QMutex mutex;
    QHash<QString, quint64> latest;
    // The durations of each file's last few writes, newest last.
    static constexpr qsizetype kTimedWrites = 4;
    QHash<QString, QList<Duration>> took;
    // The encodings kept of the files written while they change often, newest
    // first; touched by the writer only.
    std::list<std::pair<QString, ChatFileCache>> caches;
    static constexpr size_t kCachedFiles = 2;

    // The cache of `path`, made when missing; what it evicts goes to `released`.
    ChatFileCache &cacheFor(const QString &path, std::vector<ChatFileCache::Chunk> &released)
    {
        auto found = std::find_if(caches.begin(), caches.end(), [&path](const auto &entry) { return entry.first == path; });
        if (found == caches.end())
            caches.emplace_front(path, ChatFileCache());
        else
            caches.splice(caches.begin(), caches, found);
        while (caches.size() > kCachedFiles) {
            release(caches.back().second, released);
            caches.pop_back();
        }
        return caches.front().second;
    }
    void dropCache(const QString &path, std::vector<ChatFileCache::Chunk> &released)
    {
        for (auto it = caches.begin(); it != caches.end(); ++it) {
            if (it->first == path) {
                release(it->second, released);
                caches.erase(it);
                return;
            }
        }
    }
    static void release(ChatFileCache &cache, std::vector<ChatFileCache::Chunk> &released)
    {
        std::move(cache.chunks.begin(), cache.chunks.end(), std::back_inserter(released));
        std::move(cache.replaced.begin(), cache.replaced.end(), std::back_inserter(released));
        cache.chunks.clear();
        cache.replaced.clear();
    }

    void noteTook(const QString &path, Duration duration)
    {
        QMutexLocker lock(&mutex);
        QList<Duration> &durations = took[path];
        durations.append(duration);
        if (durations.size() > kTimedWrites)
            durations.removeFirst();
    }
    // The longest of the last few: one write taking longer than the one before it must fit too.
    Duration recentlyTook(const QString &path)
    {
        QMutexLocker lock(&mutex);
        const QList<Duration> durations = took.value(path);
        return durations.isEmpty() ? Duration::zero() : *std::max_element(durations.cbegin(), durations.cend());
    }

    quint64 next(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return ++latest[path];
    }
    bool isSuperseded(const QString &path, quint64 generation)
    {
        QMutexLocker lock(&mutex);
        return latest.value(path) != generation;
    }
};

ChatStore::ChatStore(const QString &folderName, Clock &clock, QObject *parent)
    : ChatStore(applicationSupportRoot(), folderName, clock, parent)
{
}

ChatStore::ChatStore(const QString &root, const QString &folderName, Clock &clock, QObject *parent)
    : ChatStore(ChatStoreFolderRead::read(QDir(root).filePath(folderName)), clock, parent)
{
}

ChatStore::ChatStore(ChatStoreFolderRead folder, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_directory(folder.directory)
    , m_clock(clock)
    , m_writeState(std::make_shared<WriteState>())
    , m_writer(std::make_unique<SerialFileWriter>())
{
    load(std::move(folder));
    // The writer drains its queue at quit; the copies held back must be in it by then.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ChatStore::waitForWrites, Qt::DirectConnection);
}

ChatStore::~ChatStore()
{
    m_stopDecoding->store(true);
    handOverAllHeld();
}

std::optional<QString> ChatStore::chatFilePath(const QString &chatID) const
{
    if (!isUsableFileStem(chatID))
        return std::nullopt;
    return m_directory + u'/' + chatID + QStringLiteral(".json");
}

void ChatStore::load(ChatStoreFolderRead folder)
{
    if (!folder.madeFolder)
        logWarning(QStringLiteral("cannot make the chat folder %1").arg(m_directory), lcStorage());
    if (!folder.listed) {
        logWarning(QStringLiteral("cannot list the chat folder %1; starting without chats").arg(m_directory),
                   lcStorage());
        m_loadWasIncomplete = true;
        return;
    }
    m_movedAsidePaths = std::move(folder.movedAsidePaths);

    // What follows from each file is settled here, in folder order.
    QList<ChatFileRead> &reads = folder.files;
    const QStringList &paths = folder.paths;
    QList<Chat> kept;
    kept.reserve(reads.size());
    for (qsizetype i = 0; i < reads.size(); ++i) {
        ChatFileRead &read = reads[i];
        const QString &path = paths[i];
        if (read.unreadable) {
            logWarning(read.openError
                           ? QStringLiteral("cannot read the chat file %1 (%2); it stays as it is").arg(path, *read.openError)
                           : QStringLiteral("cannot read the chat file %1; it stays as it is").arg(path),
                       lcStorage());
            m_protectedPaths.insert(path);
            m_loadWasIncomplete = true;
            continue;
        }
        if (read.chat
            && (!isUsableFileStem(read.chat->id)
                || QFileInfo(path).fileName() != read.chat->id + QStringLiteral(".json"))) {
            // Another chat's id in this file: trusting it would let this file
            // stand for, or remove, that chat's own file.
            read.damage = QStringLiteral("the file holds the chat \"%1\", whose file has another name").arg(read.chat->id);
            read.chat.reset();
        }
        if (!read.chat) {
            logWarning(read.damagePath.isEmpty()
                           ? QStringLiteral("the chat file %1 is damaged: %2").arg(path, read.damage)
                           : QStringLiteral("the chat file %1 is damaged at %2: %3").arg(path, read.damagePath, read.damage),
                       lcStorage());
            setAside(path, read.tooLarge);
            continue;
        }
        Chat &chat = *read.chat;
        if (!chat.messages.isEmpty() || chat.hasDraft()) {
            kept.append(std::move(chat));
            continue;
        }
        // A chat with neither messages nor a draft is not kept: its own file goes, with its companion.
        removeFiles({path, m_directory + u'/' + chat.id + kTranscriptSuffix});
    }
    m_chats = std::move(kept);
    sortChats();
}

void ChatStore::setAside(const QString &path, bool tooLarge)
{
    const QString kept = movedAsideName(path);
    if (!QFile::rename(path, kept)) {
        logError(QStringLiteral("cannot move the damaged chat file %1 aside; it stays as it is").arg(path),
                 lcStorage());
        m_protectedPaths.insert(path);
        m_loadWasIncomplete = true;
        return;
    }
    logWarning(QStringLiteral("kept the damaged chat file as %1").arg(kept), lcStorage());
    m_movedAsidePaths.append(kept);
    m_setAsideNow.append({QFileInfo(path).fileName(), QFileInfo(kept).fileName(), tooLarge});
}

void ChatStore::keepFileAside(const QString &chatID)
{
    const auto path = chatFilePath(chatID);
    if (!path || m_protectedPaths.contains(*path))
        return;
    // On the writer, after the file's earlier writes.
    handOverHeld(*path);
    m_writer->add([store = this, path = *path] {
        const QString kept = movedAsideName(path);
        if (!QFile::rename(path, kept)) {
            logError(QStringLiteral("cannot move the chat file %1 with damaged messages aside; it is replaced").arg(path),
                     lcStorage());
            return;
        }
        logWarning(QStringLiteral("kept the chat file with damaged messages as %1").arg(kept), lcStorage());
        QMetaObject::invokeMethod(store, [store, kept] { store->m_movedAsidePaths.append(kept); }, Qt::QueuedConnection);
    });
}

void ChatStore::save(const Chat &chat)
{
    const auto path = chatFilePath(chat.id);
    if (!path) {
        logWarning(QStringLiteral("chat id %1 cannot name a file; the chat is kept in memory only").arg(chat.id),
                   lcStorage());
        return;
    }
    if (m_protectedPaths.contains(*path)) {
        logWarning(QStringLiteral("not replacing the unreadable chat file %1").arg(*path), lcStorage());
        return;
    }
    // Each write encodes the whole chat: one changing on every streamed word
    // would keep the writer busy for as long as the reply lasts.
    const Instant now = m_clock.now();
    const auto spaced = m_spacedWrites.find(*path);
    if (spaced != m_spacedWrites.end()) {
        if (spaced->held) {
            spaced->held = chat;
            return;
        }
        const Duration spacing = spacingOf(*path);
        if (now - spaced->handedOverAt < spacing) {
            spaced->held = chat;
            spaced->timer = m_clock.schedule(spaced->handedOverAt + spacing, [this, path = *path] { handOverHeld(path); });
            return;
        }
    }
    m_spacedWrites.insert(*path, SpacedWrite{now, std::nullopt, TimerId{}});
    queueWrite(*path, chat, false);
}

Duration ChatStore::spacingOf(const QString &path) const
{
    // The next write is in place by kWriteSpacing after this hand-over when it
    // takes as long as the last one; it is never handed over before that one
    // can be done.
    const Duration took = m_writeState->recentlyTook(path);
    return std::max(took, kQuickWriteSpacing - took);
}

void ChatStore::queueWrite(const QString &path, const Chat &chat, bool changesOften)
{
    const quint64 generation = m_writeState->next(path);
    const Instant handedOverAt = m_clock.now();
    // What the cache lets go of goes with the job, released on the caller's
    // side (see SerialFileWriter): chunks of the caller's messages among it.
    auto released = std::make_shared<std::vector<ChatFileCache::Chunk>>();
    m_writer->add([store = this, state = m_writeState, path, generation, chat, &clock = m_clock, handedOverAt,
                   changesOften, released] {
        if (state->isSuperseded(path, generation))
            return;
        const auto noteTook = qScopeGuard([&] { state->noteTook(path, clock.now() - handedOverAt); });
        // A chat that changes often (a streaming reply) keeps its encoding for
        // the next write, which then encodes only what changed: a long chat's
        // whole encoding took most of the time between two writes.
        ChatFileCache *cache = nullptr;
        if (changesOften)
            cache = &state->cacheFor(path, *released);
        else
            state->dropCache(path, *released);
        const auto releaseReplaced = qScopeGuard([&] {
            if (!cache)
                return;
            std::move(cache->replaced.begin(), cache->replaced.end(), std::back_inserter(*released));
            cache->replaced.clear();
        });
        // Encoded straight into the file: a long chat is not held twice.
        QString failure;
        bool written = false;
        try {
            written = SerialFileWriter::writeAtomically(
                path,
                [&chat, cache](const ByteSink &sink) {
                    if (cache)
                        Chat::encodeFile(chat, sink, *cache);
                    else
                        Chat::encodeFile(chat, sink);
                },
                failure);
        } catch (const EncodingError &error) {
            logError(QStringLiteral("cannot encode the chat file %1: %2").arg(path, error.debugDescription()),
                     lcStorage());
            return;
        }
        if (!written) {
            logError(failure, lcStorage());
            QMetaObject::invokeMethod(store, [store] { Q_EMIT store->saveFailed(); }, Qt::QueuedConnection);
        }
    });
}

void ChatStore::handOverHeld(const QString &path)
{
    const auto spaced = m_spacedWrites.find(path);
    if (spaced == m_spacedWrites.end() || !spaced->held)
        return;
    m_clock.cancel(spaced->timer);
    const Chat chat = std::move(*spaced->held);
    spaced->held.reset();
    spaced->timer = TimerId{};
    spaced->handedOverAt = m_clock.now();
    queueWrite(path, chat, true);
}

void ChatStore::handOverAllHeld()
{
    QStringList held;
    for (auto it = m_spacedWrites.cbegin(); it != m_spacedWrites.cend(); ++it) {
        if (it->held)
            held.append(it.key());
    }
    for (const QString &path : held)
        handOverHeld(path);
}

void ChatStore::removeFilesOf(const QString &chatID)
{
    const auto path = chatFilePath(chatID);
    if (!path)
        return;
    // The held copy goes first, so no write of it can follow the removal; a
    // new chat of the id is written at once.
    handOverHeld(*path);
    m_spacedWrites.remove(*path);
    QStringList paths;
    for (const QString &candidate : {*path, m_directory + u'/' + chatID + kTranscriptSuffix}) {
        if (!m_protectedPaths.contains(candidate))
            paths.append(candidate);
    }
    m_writer->remove(paths);
}

void ChatStore::sortChats()
{
    std::stable_sort(m_chats.begin(), m_chats.end(),
                     [](const Chat &a, const Chat &b) { return a.updatedAt > b.updatedAt; });
}

void ChatStore::publish()
{
    Q_EMIT chatsChanged(m_chats);
}

qsizetype ChatStore::indexOf(const QString &chatID) const
{
    for (qsizetype i = 0; i < m_chats.size(); ++i) {
        if (m_chats.at(i).id == chatID)
            return i;
    }
    return -1;
}

bool ChatStore::updateChat(const QString &chatID, const MessageList &messages,
                           const QList<BackendConfiguration> &configurations, const std::optional<BackendID> &backendID,
                           bool isDM)
{
    if (messages.isEmpty())
        return false;
    const QDateTime lastTime = messages.constLast().createdAt;
    const qsizetype index = indexOf(chatID);
    if (index >= 0) {
        Chat &chat = m_chats[index];
        if (chat.messages == messages)
            return false;
        if (chat.messages.isUnreadable())
            keepFileAside(chat.id);
        chat.messages = messages;
        chat.updatedAt = lastTime;
        if (backendID) {
            chat.backendID = backendID;
            chat.isDM = isDM;
        }
        if (chat.title == Chat::defaultTitle)
            chat.title = Chat::titleFromMessages(messages, configurations);
        const QString id = chat.id;
        sortChats();
        save(m_chats.at(indexOf(id)));
        publish();
        return true;
    }
    Chat chat;
    chat.id = chatID;
    chat.title = Chat::titleFromMessages(messages, configurations);
    chat.updatedAt = lastTime;
    chat.messages = messages;
    chat.backendID = backendID;
    chat.isDM = backendID ? isDM : false;
    m_chats.prepend(chat);
    sortChats();
    save(chat);
    publish();
    return true;
}

void ChatStore::saveDraft(const QString &chatID, const QString &draft, const std::optional<BackendID> &backendID,
                          bool isDM)
{
    const bool blank = draft.trimmed().isEmpty();
    const qsizetype index = indexOf(chatID);
    if (index >= 0) {
        Chat &chat = m_chats[index];
        if (chat.draft == draft && (!backendID || (chat.backendID == backendID && chat.isDM == isDM)))
            return;
        if (blank && chat.messages.isEmpty()) {
            (void)stageDelete(chatID);
            commitDelete(chatID);
            return;
        }
        chat.draft = draft;
        if (backendID) {
            chat.backendID = backendID;
            chat.isDM = isDM;
        }
        save(chat);
        publish();
        return;
    }
    if (blank)
        return;
    Chat chat;
    chat.id = chatID;
    chat.updatedAt = QDateTime::currentDateTimeUtc();
    chat.draft = draft;
    chat.backendID = backendID;
    chat.isDM = backendID ? isDM : false;
    m_chats.prepend(chat);
    save(chat);
    publish();
}

bool ChatStore::assignBackend(const BackendID &backendID, const QString &chatID)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0 || m_chats.at(index).backendID)
        return false;
    m_chats[index].backendID = backendID;
    save(m_chats.at(index));
    publish();
    return true;
}

void ChatStore::renameChat(const QString &chatID, const QString &title)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0 || m_chats.at(index).title == title)
        return;
    m_chats[index].title = title;
    save(m_chats.at(index));
    publish();
}

bool ChatStore::replaceTitle(const QString &chatID, const QString &expected, const QString &title)
{
    const qsizetype index = indexOf(chatID);
    if (index >= 0 && m_chats.at(index).title == expected) {
        if (expected == title)
            return false;
        m_chats[index].title = title;
        save(m_chats.at(index));
        publish();
        return true;
    }
    const auto staged = m_stagedDeletes.find(chatID);
    if (staged != m_stagedDeletes.end() && staged->title == expected && expected != title) {
        staged->title = title;
        save(*staged);
        return true;
    }
    return false;
}

bool ChatStore::setUnread(const QString &chatID, bool isUnread)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0 || m_chats.at(index).isUnread == isUnread)
        return false;
    m_chats[index].isUnread = isUnread;
    save(m_chats.at(index));
    publish();
    return true;
}

void ChatStore::archiveChat(const QString &chatID, const QDateTime &date)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0 || m_chats.at(index).isArchived())
        return;
    m_chats[index].archivedAt = date;
    save(m_chats.at(index));
    publish();
}

void ChatStore::unarchiveChat(const QString &chatID)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0 || !m_chats.at(index).isArchived())
        return;
    m_chats[index].archivedAt.reset();
    save(m_chats.at(index));
    publish();
}

std::optional<Chat> ChatStore::stageDelete(const QString &chatID)
{
    const qsizetype index = indexOf(chatID);
    if (index < 0)
        return std::nullopt;
    Chat chat = m_chats.takeAt(index);
    m_stagedDeletes.insert(chatID, chat);
    publish();
    return chat;
}

void ChatStore::commitDelete(const QString &chatID)
{
    m_stagedDeletes.remove(chatID);
    removeFilesOf(chatID);
}

void ChatStore::restoreDelete(const QString &chatID)
{
    const auto staged = m_stagedDeletes.find(chatID);
    if (staged == m_stagedDeletes.end())
        return;
    Chat chat = std::move(*staged);
    m_stagedDeletes.erase(staged);
    if (indexOf(chatID) >= 0)
        return;
    m_chats.append(std::move(chat));
    sortChats();
    publish();
}

void ChatStore::rebindBackendIDs(const QMap<BackendID, BackendID> &ids)
{
    rebindFiles(ids, {});
}

void ChatStore::rebindFiles(const QMap<BackendID, BackendID> &ids, const QSet<FileReference> &files)
{
    if (ids.isEmpty())
        return;
    bool anyChanged = false;
    for (Chat &chat : m_chats) {
        bool changed = false;
        if (chat.backendID) {
            if (const auto it = ids.constFind(*chat.backendID); it != ids.constEnd()) {
                chat.backendID = *it;
                changed = true;
            }
        }
        if (auto draft = AgentMention::rebindingLinks(chat.draft, ids)) {
            chat.draft = std::move(*draft);
            changed = true;
        }
        // Read through a copy, so a chat with nothing to change keeps its messages as they are.
        const MessageList before = chat.messages;
        MessageList after = before;
        bool messagesChanged = false;
        for (qsizetype i = 0; i < before.size(); ++i) {
            const ChatMessage &message = before.at(i);
            if (auto content = AgentMention::rebindingLinks(message.content, ids)) {
                after[i].content = std::move(*content);
                messagesChanged = true;
            }
            if (files.isEmpty())
                continue;
            for (qsizetype a = 0; a < message.attachments.size(); ++a) {
                const FileReference &attachment = message.attachments.at(a);
                const auto locator = attachment.backendLocator();
                if (!locator || !files.contains(attachment))
                    continue;
                const auto it = ids.constFind(locator->backendID);
                if (it == ids.constEnd())
                    continue;
                after[i].attachments[a].source =
                    FileSource::backend(DeferredFileLocator{*it, locator->sessionID, locator->handle});
                messagesChanged = true;
            }
        }
        if (messagesChanged) {
            chat.messages = std::move(after);
            changed = true;
        }
        if (changed) {
            save(chat);
            anyChanged = true;
        }
    }
    if (anyChanged)
        publish();
    normalizeDMs();
}

void ChatStore::normalizeDMs()
{
    QSet<BackendID> seen;
    bool changed = false;
    for (Chat &chat : m_chats) {
        if (!chat.isDM || !chat.backendID)
            continue;
        if (seen.contains(*chat.backendID)) {
            chat.isDM = false;
            save(chat);
            changed = true;
        } else {
            seen.insert(*chat.backendID);
        }
    }
    if (changed)
        publish();
}

void ChatStore::waitForWrites()
{
    handOverAllHeld();
    m_writer->flush();
}

void ChatStore::decodeStoredMessagesAfter(std::chrono::milliseconds delay)
{
    QTimer::singleShot(delay, this, [this] {
        // Every chat, the ones already read too: damage found when a chat was
        // opened is named here alike.
        QList<Chat> chats = m_chats;
        // The copies share each list's decoding with the store's chats.
        QThreadPool::globalInstance()->start([chats = std::move(chats), stop = m_stopDecoding,
                                              store = QPointer<ChatStore>(this)] {
            QStringList unreadable;
            for (const Chat &chat : chats) {
                if (stop->load())
                    return;
                // A long chat is decoded for good, so that opening it need
                // not; a short one reads its file and decodes in a moment
                // when opened and is only checked here: kept, its messages
                // would take about twice the memory of their text, and the
                // text is not kept either.
                if (chat.messages.size() >= kMessagesDecodedAhead
                    || chat.messages.storedLength() >= kTextDecodedAhead || !chat.messages.decodes())
                    (void)chat.messages.list();
                if (chat.messages.isUnreadable())
                    unreadable.append(chat.id);
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [store, unreadable] {
                    if (!store)
                        return;
                    // The last of the start-up's work: what it and this pass
                    // freed goes back to the system rather than staying with
                    // the idle process.
                    releaseFreedHeapMemory();
                    if (unreadable.isEmpty())
                        return;
                    QStringList fileNames;
                    for (const QString &id : unreadable) {
                        if (const std::optional<QString> path = store->chatFilePath(id))
                            fileNames.append(QFileInfo(*path).fileName());
                    }
                    if (!fileNames.isEmpty())
                        Q_EMIT store->storedMessagesUnreadable(fileNames);
                },
                Qt::QueuedConnection);
        });
    });
}

} // namespace nemba
