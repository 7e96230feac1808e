#include "NembaFileStore.h"

#include "AttachmentIntake.h"
#include "FilePreview.h"
#include "LinkCharacterSet.h"
#include "ResponsesTransportError.h"
#include "foundation/DetachedTask.h"
#include "foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcFileStore, "gateway.inbox")

namespace {

const QString filesName = QStringLiteral("files.json");
const QString jpegType = QStringLiteral("image/jpeg");
const QString svgType = QStringLiteral("image/svg+xml");

ResponsesTransportError notFound()
{
    return {QStringLiteral("nemba:file_not_found"), QStringLiteral("The file is not available.")};
}

ResponsesTransportError tooLarge()
{
    return {QStringLiteral("nemba:file_too_large"), QStringLiteral("This file is larger than 100 MiB.")};
}

// The owner key of a caller's own files of an agent.
QString ownerKey(const QString &ownerID, const QString &agentID)
{
    return ownerID + u':' + agentID;
}

// "files.json.corrupt", or "files.json.corrupt.N" for the first N not taken.
QString movedAsideName(const QString &path)
{
    QString kept = path + QStringLiteral(".corrupt");
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".corrupt.%1").arg(n);
    return kept;
}

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ResponsesTransportError(QStringLiteral("nemba:file_unreadable"), file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ResponsesTransportError(QStringLiteral("nemba:file_unreadable"), file.errorString());
    return bytes;
}

} // namespace

void NembaFileStore::Entry::addOwner(const QString &ownerID)
{
    if (!ownerIDs.contains(ownerID))
        ownerIDs.append(ownerID);
}

QJsonObject NembaFileStore::Entry::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("file"), file)
        .set(QStringLiteral("ownerIDs"), ownerIDs)
        .set(QStringLiteral("agentID"), agentID)
        .setOptional(QStringLiteral("digest"), digest)
        .setOptional(QStringLiteral("previewDigest"), previewDigest)
        .setOptional(QStringLiteral("sessionID"), sessionID)
        .setOptional(QStringLiteral("handle"), handle)
        .setOptional(QStringLiteral("remoteURL"), remoteURL);
    return writer.object();
}

NembaFileStore::Entry NembaFileStore::Entry::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    Entry entry;
    entry.file = object.required<NembaFile>(QStringLiteral("file"));
    // Older files named one owner.
    if (std::optional<QStringList> owners = object.optional<QStringList>(QStringLiteral("ownerIDs"))) {
        for (const QString &owner : std::as_const(*owners))
            entry.addOwner(owner);
    } else {
        entry.ownerIDs = {object.required<QString>(QStringLiteral("ownerID"))};
    }
    entry.agentID = object.required<QString>(QStringLiteral("agentID"));
    entry.digest = object.optional<QString>(QStringLiteral("digest"));
    entry.previewDigest = object.optional<QString>(QStringLiteral("previewDigest"));
    entry.sessionID = object.optional<QString>(QStringLiteral("sessionID"));
    entry.handle = object.optional<QString>(QStringLiteral("handle"));
    entry.remoteURL = object.optional<QUrl>(QStringLiteral("remoteURL"));
    if (entry.remoteURL && entry.remoteURL->isRelative())
        throw DecodingError::dataCorrupted(object.path() + QStringList{QStringLiteral("remoteURL")},
                                           QStringLiteral("Invalid URL string."));
    return entry;
}

NembaFileStore::NembaFileStore(GatewayInbox inbox, QObject *parent)
    : QObject(parent)
    , m_inbox(std::move(inbox))
{
    sweep();
    load();
}

QString NembaFileStore::entryKey(const QString &agentID, const QString &fileID)
{
    return percentEncodedWithLinkCharacterSet(agentID) + u'/' + percentEncodedWithLinkCharacterSet(fileID);
}

QString NembaFileStore::filesPath() const
{
    return m_inbox.root() + u'/' + filesName;
}

void NembaFileStore::sweep()
{
    m_inbox.sweep(QDateTime::currentDateTimeUtc(), GatewayInbox::sizeCap);
}

void NembaFileStore::load()
{
    const QString path = filesPath();
    QFile file(path);
    if (!file.exists())
        return;
    QList<Entry> decoded;
    QString damage;
    if (!file.open(QIODevice::ReadOnly)) {
        damage = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            const JsonObject object = JsonNode(parseJson(bytes)).object();
            // The file's own keys are not trusted: entries are keyed again below.
            for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it)
                decoded.append(object.node(it.key()).decode<Entry>());
        } catch (const NembaError &error) {
            damage = error.description();
            decoded.clear();
        }
    }
    if (!damage.isEmpty()) {
        // Starting empty would let the next save drop every shared file: keep
        // the damaged file aside for a person to look at.
        const QString kept = movedAsideName(path);
        if (QFile::rename(path, kept)) {
            logWarning(QStringLiteral("shared files unreadable (%1); moved aside to %2")
                           .arg(damage, QFileInfo(kept).fileName()),
                       lcFileStore());
        } else {
            m_canSave = false;
            logError(QStringLiteral("shared files unreadable (%1) and could not be moved aside; not saving")
                         .arg(damage),
                     lcFileStore());
        }
        return;
    }
    for (const Entry &entry : std::as_const(decoded)) {
        const bool restorable = entry.handle || entry.remoteURL
            || storedPath(entry, FileRepresentation::original, false).has_value();
        if (!restorable)
            continue;
        const QString key = entryKey(entry.agentID, entry.file.id);
        if (!m_entries.contains(key))
            m_entries.insert(key, entry);
    }
}

void NembaFileStore::save()
{
    if (!m_canSave)
        return;
    QJsonObject object;
    try {
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
            object.insert(it.key(), it.value().toJson());
    } catch (const NembaError &error) {
        logWarning(QStringLiteral("shared files not saved: %1").arg(error.description()), lcFileStore());
        return;
    }
    if (QDir().mkpath(m_inbox.root()))
        QFile::setPermissions(m_inbox.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(filesPath());
    if (!file.open(QIODevice::WriteOnly)) {
        logWarning(QStringLiteral("shared files not saved: %1").arg(file.errorString()), lcFileStore());
        return;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit())
        logWarning(QStringLiteral("shared files not saved: %1").arg(file.errorString()), lcFileStore());
}

std::optional<QString> NembaFileStore::storedPath(const Entry &entry, FileRepresentation representation,
                                                  bool touch) const
{
    const bool original = representation == FileRepresentation::original;
    const std::optional<QString> &digest = original ? entry.digest : entry.previewDigest;
    if (!digest || !GatewayInbox::isWellFormedDigest(*digest))
        return std::nullopt;
    const QString mimeType = original ? entry.file.mimeType : jpegType;
    QStringList keys{entry.agentID};
    for (const QString &owner : entry.ownerIDs)
        keys.append(ownerKey(owner, entry.agentID));
    for (const QString &key : std::as_const(keys)) {
        const QString path = m_inbox.filePath(key, *digest, mimeType);
        if (QFileInfo(path).isFile()) {
            if (touch)
                GatewayInbox::touch(path);
            return path;
        }
    }
    return std::nullopt;
}

const NembaFileStore::Entry &NembaFileStore::readableEntry(const QString &fileID, const QString &agentID,
                                                           const QString &ownerID) const
{
    const auto it = m_entries.constFind(entryKey(agentID, fileID));
    if (it == m_entries.constEnd() || !it->isReadableBy(ownerID))
        throw notFound();
    return *it;
}

NembaFile NembaFileStore::store(const QByteArray &bytes, const QString &name, const QString &mimeType,
                                const QString &agentID, const QString &ownerID, const QString &fileID)
{
    if (bytes.size() > largestFile)
        throw tooLarge();
    const QString digest = GatewayInbox::digest(bytes);
    const QString key = entryKey(agentID, fileID);
    const auto existing = m_entries.constFind(key);
    if (existing != m_entries.constEnd() && existing->isReadableBy(ownerID) && existing->digest == digest
        && storedPath(*existing, FileRepresentation::original))
        return existing->file;

    m_inbox.write(agentID, bytes, mimeType, digest);
    Entry entry;
    entry.file = NembaFile{fileID, name, mimeType, bytes.size()};
    if (existing != m_entries.constEnd())
        entry.ownerIDs = existing->ownerIDs;
    entry.addOwner(ownerID);
    entry.agentID = agentID;
    entry.digest = digest;
    m_entries.insert(key, entry);
    save();
    sweep();
    return entry.file;
}

NembaFile NembaFileStore::registerFile(const BackendFile &file, const QString &sessionID, const QString &agentID,
                                       const QString &ownerID)
{
    const QString key = entryKey(agentID, file.id);
    const QString name = file.name.value_or(QStringLiteral("file"));
    switch (file.content.kind()) {
    case BackendFileContent::Kind::inline_: {
        const NembaFile stored = store(*file.inlineData(), name, file.mimeType, agentID, ownerID, file.id);
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            it->addOwner(ownerID);
            it->sessionID = sessionID;
            it->handle.reset();
            it->remoteURL.reset();
            save();
        }
        return stored;
    }
    case BackendFileContent::Kind::unavailable:
        throw ResponsesTransportError(QStringLiteral("nemba:file_unavailable"),
                                      QStringLiteral("The agent file is unavailable."));
    case BackendFileContent::Kind::deferred:
    case BackendFileContent::Kind::remote:
        break;
    }

    std::optional<QString> handle;
    std::optional<QUrl> remoteURL;
    if (const std::optional<BackendFileHandle> given = file.content.handle())
        handle = given->rawValue;
    else
        remoteURL = file.remoteURL();
    const auto former = m_entries.constFind(key);
    const bool hasFormer = former != m_entries.constEnd();
    Entry entry;
    if (hasFormer && former->handle == handle && former->remoteURL == remoteURL) {
        entry.file = former->file;
        entry.digest = former->digest;
        entry.previewDigest = former->previewDigest;
    } else {
        entry.file = NembaFile{file.id, name, file.mimeType, 0};
    }
    if (hasFormer)
        entry.ownerIDs = former->ownerIDs;
    entry.addOwner(ownerID);
    entry.agentID = agentID;
    entry.sessionID = sessionID;
    entry.handle = handle;
    entry.remoteURL = remoteURL;
    m_entries.insert(key, entry);
    save();
    return entry.file;
}

std::optional<QByteArray> NembaFileStore::cachedData(const QString &fileID, FileRepresentation representation,
                                                     const QString &agentID, const QString &ownerID)
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    const std::optional<QString> path = storedPath(entry, representation);
    if (!path)
        return std::nullopt;
    return readWhole(*path);
}

QCoro::Task<QByteArray> NembaFileStore::makePreview(QString fileID, QString agentID, QString ownerID,
                                                    QByteArray original)
{
    const Entry copy = readableEntry(fileID, agentID, ownerID);
    const QString &mimeType = copy.file.mimeType;
    if (!mimeType.startsWith(QLatin1String("image/")) || mimeType == svgType)
        co_return original;

    // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
    QCoro::Task<std::optional<QByteArray>> making
        = runDetached<std::optional<QByteArray>>([original] { return makePreviewJPEG(original); });
    const std::optional<QByteArray> preview = co_await std::move(making);
    if (!preview)
        throw ResponsesTransportError(QStringLiteral("nemba:file_invalid"),
                                      QStringLiteral("The image preview could not be created."));

    // Other operations ran meanwhile: the file may have changed under us.
    const QString key = entryKey(agentID, fileID);
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->digest != copy.digest || !it->isReadableBy(ownerID))
        throw ResponsesTransportError(QStringLiteral("nemba:file_unavailable"),
                                      QStringLiteral("The file changed while loading."));
    const QString digest = GatewayInbox::digest(*preview);
    m_inbox.write(it->agentID, *preview, jpegType, digest);
    it->previewDigest = digest;
    save();
    sweep();
    co_return *preview;
}

NembaFileStore::Source NembaFileStore::source(const QString &fileID, const QString &agentID,
                                              const QString &ownerID) const
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    if (!entry.sessionID)
        throw notFound();
    if (entry.handle)
        return {entry.agentID, *entry.sessionID, entry.file.mimeType, BackendFileHandle{*entry.handle}};
    if (entry.remoteURL)
        return {entry.agentID, *entry.sessionID, entry.file.mimeType, *entry.remoteURL};
    throw notFound();
}

std::optional<NembaFile> NembaFileStore::fileRecord(const QString &fileID, const QString &agentID,
                                                    const QString &ownerID) const
{
    const auto it = m_entries.constFind(entryKey(agentID, fileID));
    if (it == m_entries.constEnd() || !it->isReadableBy(ownerID))
        return std::nullopt;
    return it->file;
}

void NembaFileStore::storeLoaded(const QByteArray &bytes, const QString &fileID, const QString &agentID,
                                 const QString &ownerID)
{
    static_cast<void>(readableEntry(fileID, agentID, ownerID));
    if (bytes.size() > largestFile)
        throw tooLarge();
    const QString key = entryKey(agentID, fileID);
    Entry &entry = m_entries[key];
    const QString digest = GatewayInbox::digest(bytes);
    m_inbox.write(entry.agentID, bytes, entry.file.mimeType, digest);
    entry.file.size = bytes.size();
    if (entry.digest != digest)
        entry.previewDigest.reset();
    entry.digest = digest;
    save();
    sweep();
}

BackendAttachment NembaFileStore::attachment(const QString &fileID, const QString &agentID,
                                             const QString &ownerID) const
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    const std::optional<QString> path = storedPath(entry, FileRepresentation::original);
    if (!path)
        throw notFound();
    BackendAttachment given;
    given.id = fileID;
    given.mimeType = entry.file.mimeType;
    given.name = entry.file.name;
    const QString lower = entry.file.mimeType.toLower();
    if (lower.startsWith(QLatin1String("image/")) && lower != svgType)
        given.delivery = BackendAttachment::Delivery::inline_(readWhole(*path));
    return stagedAttachment(given, *path);
}

} // namespace nemba
