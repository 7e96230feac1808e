/*
 * Keeps chats on disk in a folder per session and their records in memory. The constructor reads
 * the records into m_sessions once, and after that the map decides which sessions exist: reading,
 * changing or adding to a session starts by looking its id up there. Changes go through change(),
 * which saves the record before it updates the map, so a failed write leaves both at the old
 * state. Messages and file bytes are not held in memory; they are read from disk at every call.
 */
#include "SessionStore.h"

#include "ProviderSettings.h"

#include "services/SerialFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace nemba::agent {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A folder that is already there is accepted with the permissions it has. mkpath also makes
// missing parents, but the owner-only permissions go to the last folder alone, which is why
// create() calls this for the root first and then for the session's folder.
bool makeFolder(const QString &path)
{
    if (QDir(path).exists())
        return true;
    return QDir().mkpath(path) && QFile::setPermissions(path, ownerOnlyFolder);
}

} // namespace

double secondsSinceEpoch()
{
    // Milliseconds become fractions of a second: 1500 ms gives 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QJsonObject StoredFile::toJson() const
{
    QJsonObject object{{QStringLiteral("file_id"), id}, {QStringLiteral("mime_type"), mimeType}};
    if (!name.isEmpty())
        object.insert(QStringLiteral("name"), name);
    return object;
}

QJsonObject StoredMessage::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("timestamp"), timestamp}};
    if (!context.isEmpty())
        object.insert(QStringLiteral("context"), context);
    if (!files.isEmpty()) {
        QJsonArray list;
        for (const StoredFile &file : files)
            list.append(file.toJson());
        object.insert(QStringLiteral("files"), list);
    }
    return object;
}

// A message needs an id and one of the two roles; the other fields fall back to empty or 0 when
// missing or of another type. Text that is no JSON object arrives here as an empty object and is
// refused for its empty id.
std::optional<StoredMessage> StoredMessage::fromJson(const QJsonObject &object)
{
    StoredMessage message;
    message.id = object.value(QLatin1String("id")).toString();
    message.role = object.value(QLatin1String("role")).toString();
    if (message.id.isEmpty() || (message.role != QLatin1String("user") && message.role != QLatin1String("assistant")))
        return std::nullopt;
    message.content = object.value(QLatin1String("content")).toString();
    message.context = object.value(QLatin1String("context")).toString();
    message.timestamp = object.value(QLatin1String("timestamp")).toDouble();
    for (const QJsonValue &value : object.value(QLatin1String("files")).toArray()) {
        const QJsonObject file = value.toObject();
        StoredFile stored{file.value(QLatin1String("file_id")).toString(),
                          file.value(QLatin1String("mime_type")).toString(), file.value(QLatin1String("name")).toString()};
        // A bad file entry is dropped while its message stays. The id is checked because file()
        // later makes it part of a path.
        if (SessionStore::isStoreID(stored.id) && !stored.mimeType.isEmpty())
            message.files.append(stored);
    }
    return message;
}

QJsonObject StoredSession::toJson(bool running) const
{
    // The creation key is left out of this record; save() adds it for the disk.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("updated_at"), updatedAt},
                       {QStringLiteral("status"), running ? QStringLiteral("running") : QStringLiteral("idle")}};
    if (!model.isEmpty())
        object.insert(QStringLiteral("model"), model);
    return object;
}

SessionStore::SessionStore(QString stateDirectory)
    : m_root(std::move(stateDirectory) + QStringLiteral("/sessions"))
{
    load();
}

bool SessionStore::isStoreID(const QString &id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    // With no dot or slash allowed, an id such as "../x" cannot lead out of the root. The 36
    // characters newID() makes, hex digits and hyphens, pass.
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

QString SessionStore::folder(const QString &id) const
{
    return m_root + QLatin1Char('/') + id;
}

void SessionStore::load()
{
    const QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // Folders set aside earlier are passed over here too, since ".corrupt" contains a dot.
        if (!isStoreID(name))
            continue;
        const std::optional<QByteArray> bytes = readSmallFile(folder(name) + QStringLiteral("/session.json"));
        const QJsonObject object = bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
        // The record must name its own folder. A missing or oversized file gives an empty object,
        // so it also ends up here, but is not renamed: without bytes there is no telling that the
        // record is bad.
        if (object.value(QLatin1String("id")).toString() != name) {
            // A folder whose record does not read stays, out of the way.
            if (bytes) {
                QString aside = name + QStringLiteral(".corrupt");
                // Looks for a free name, since an earlier folder may have taken the first:
                // "x.corrupt", then "x.corrupt-2", then "x.corrupt-3".
                for (int n = 2; QFileInfo::exists(m_root + QLatin1Char('/') + aside); ++n)
                    aside = name + QStringLiteral(".corrupt-%1").arg(n);
                QDir(m_root).rename(name, aside);
            }
            continue;
        }
        StoredSession session;
        session.id = name;
        session.title = object.value(QLatin1String("title")).toString();
        session.createdAt = object.value(QLatin1String("created_at")).toDouble();
        session.updatedAt = object.value(QLatin1String("updated_at")).toDouble();
        session.model = object.value(QLatin1String("model")).toString();
        session.creationKey = object.value(QLatin1String("creation_key")).toString();
        m_sessions.insert(name, session);
    }
}

QList<StoredSession> SessionStore::sessions() const
{
    QList<StoredSession> list = m_sessions.values();
    // Latest change first. Equal times fall back to the id, because the hash gives its values in
    // no fixed order and the list would otherwise shuffle between calls.
    std::sort(list.begin(), list.end(), [](const StoredSession &a, const StoredSession &b) {
        return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.id < b.id;
    });
    return list;
}

std::optional<StoredSession> SessionStore::session(const QString &id) const
{
    const auto found = m_sessions.constFind(id);
    return found == m_sessions.constEnd() ? std::nullopt : std::optional<StoredSession>(*found);
}

std::optional<StoredSession> SessionStore::sessionCreatedWith(const QString &creationKey) const
{
    // Sessions made without a key hold an empty one, so an empty key would match whichever of them
    // came first.
    if (creationKey.isEmpty())
        return std::nullopt;
    for (const StoredSession &session : m_sessions) {
        if (session.creationKey == creationKey)
            return session;
    }
    return std::nullopt;
}

bool SessionStore::save(const StoredSession &session)
{
    QJsonObject object = session.toJson(false);
    // Whether a turn runs is known only while the program lives, so the status is not kept on
    // disk.
    object.remove(QStringLiteral("status"));
    if (!session.creationKey.isEmpty())
        object.insert(QStringLiteral("creation_key"), session.creationKey);
    return SerialFileWriter::writeAtomically(folder(session.id) + QStringLiteral("/session.json"),
                                             QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The session enters the map last, once its folder and record are written. If a step fails, the
// folder is removed again, so no half-made session is left for load() to find.
std::optional<StoredSession> SessionStore::create(const QString &title, const QString &creationKey)
{
    StoredSession session;
    session.id = newID();
    session.title = title;
    session.createdAt = secondsSinceEpoch();
    session.updatedAt = session.createdAt;
    session.creationKey = creationKey;
    if (!makeFolder(m_root) || !makeFolder(folder(session.id)) || !save(session)) {
        QDir(folder(session.id)).removeRecursively();
        return std::nullopt;
    }
    m_sessions.insert(session.id, session);
    return session;
}

bool SessionStore::change(const QString &id, const std::function<void(StoredSession &)> &edit, bool saved)
{
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return false;
    // The edit is made on a copy, so that a failed save leaves the entry in the map, with its old
    // change time, untouched.
    StoredSession changed = *found;
    edit(changed);
    changed.updatedAt = secondsSinceEpoch();
    if (saved && !save(changed))
        return false;
    *found = changed;
    return true;
}

bool SessionStore::rename(const QString &id, const QString &title)
{
    return change(id, [&title](StoredSession &session) { session.title = title; });
}

bool SessionStore::touch(const QString &id, const QString &model)
{
    return change(id, [&model](StoredSession &session) { session.model = model; });
}

// The next saved change writes the noted model as well, even a rename(), since it starts from the
// entry in memory. Until then a restart brings back the model last saved.
bool SessionStore::note(const QString &id, const QString &model)
{
    return change(id, [&model](StoredSession &session) { session.model = model; }, false);
}

bool SessionStore::remove(const QString &id)
{
    if (!m_sessions.contains(id))
        return false;
    // The record goes first: a folder left half removed no longer lists.
    if (!QFile::remove(folder(id) + QStringLiteral("/session.json")))
        return false;
    QDir(folder(id)).removeRecursively();
    m_sessions.remove(id);
    return true;
}

QList<StoredMessage> SessionStore::messages(const QString &id) const
{
    QList<StoredMessage> messages;
    if (!m_sessions.contains(id))
        return messages;
    QFile file(folder(id) + QStringLiteral("/messages.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    // Read in pieces of a size a message line usually fits in: a read of up
    // to the limit would set that much memory aside for every line.
    constexpr qint64 pieceSize = 64 * 1024;
    QByteArray line;
    bool tooLong = false;
    while (!file.atEnd()) {
        // Returns at most one line, and a line longer than the piece size comes in several pieces:
        // one of 150 KiB takes three, of which the last ends in the newline.
        const QByteArray piece = file.readLine(pieceSize);
        // A failed read gives nothing and may never reach the end of the file, so the loop stops
        // here.
        if (piece.isEmpty())
            break;
        // Checked before the piece is added, so the buffer never grows past the limit. The rest of
        // an overlong line is still read, but thrown away, to find where the next one starts.
        if (!tooLong && line.size() + piece.size() > messageLimit) {
            tooLong = true;
            line.clear();
        }
        if (!tooLong)
            line += piece;
        // No newline and more to come: this is the middle of a line.
        if (!piece.endsWith('\n') && !file.atEnd())
            continue;
        // A line cut short by a crash, or longer than any written here, is skipped.
        if (!tooLong && line.endsWith('\n')) {
            if (std::optional<StoredMessage> message = StoredMessage::fromJson(QJsonDocument::fromJson(line).object()))
                messages.append(std::move(*message));
        }
        line.clear();
        tooLong = false;
    }
    return messages;
}

// Leaves the session's change time alone; that is stamped by touch(), note() or rename().
bool SessionStore::append(const QString &sessionID, const StoredMessage &message)
{
    if (!m_sessions.contains(sessionID))
        return false;
    QFile file(folder(sessionID) + QStringLiteral("/messages.jsonl"));
    // Reading is needed as well as appending, to look at the last byte below.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    QByteArray line = QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact) + '\n';
    // A line a crash cut short is ended first, so it cannot take this one with it.
    if (file.size() > 0) {
        char last = 0;
        // The newline goes out in the same write as the message. The cut line then stands alone
        // and is skipped by messages() as unreadable; if it lacked nothing but its newline, it is
        // read again from now on.
        if (file.seek(file.size() - 1) && file.getChar(&last) && last != '\n')
            line.prepend('\n');
    }
    // A short write counts as failure. What it left behind is ended by the next append, like a
    // line cut by a crash.
    return file.write(line) == line.size() && file.flush();
}

// Keeps the bare bytes under a new id. The name and type are not stored here, so the caller has to
// keep them, as a StoredFile in a message does.
std::optional<QString> SessionStore::storeFile(const QString &sessionID, const QByteArray &bytes)
{
    if (!m_sessions.contains(sessionID))
        return std::nullopt;
    const QString files = folder(sessionID) + QStringLiteral("/files");
    const QString id = newID();
    if (!makeFolder(files) || !SerialFileWriter::writeAtomically(files + QLatin1Char('/') + id, bytes))
        return std::nullopt;
    return id;
}

std::optional<QByteArray> SessionStore::file(const QString &sessionID, const QString &fileID, qint64 limit) const
{
    // Both ids become part of the path: the session's is vouched for by the map, the file's by its
    // characters.
    if (!m_sessions.contains(sessionID) || !isStoreID(fileID))
        return std::nullopt;
    return readSmallFile(folder(sessionID) + QStringLiteral("/files/") + fileID, limit);
}

} // namespace nemba::agent
