/*
 * Keeps the table of shared files in memory, together with its JSON form on disk and the links to
 * byte copies in the inbox. store and registerFile create entries, storeLoaded and keepPreview
 * attach digests of bytes written later, and readers check the owner before they look for a copy.
 * Changes only set flags, which the caller collects through takeChanges and takeSweep. load has to
 * run before the first save: a save writes the whole table and would otherwise drop the records on
 * disk.
 */
#include "NembaFileRecords.h"

#include "AttachmentIntake.h"
#include "services/SaveFailures.h"
#include "services/SerialFileWriter.h"
#include "LinkCharacterSet.h"
#include "ResponsesTransportError.h"
#include "foundation/system/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcFileRecords, "gateway.inbox")

namespace {

const QString fileRecordsName = QStringLiteral("files.json");
const QString fileRecordsJpegType = QStringLiteral("image/jpeg");
const QString fileRecordsSvgType = QStringLiteral("image/svg+xml");

ResponsesTransportError fileRecordNotFound()
{
    return {QStringLiteral("nemba:file_not_found"), QStringLiteral("The file is not available.")};
}

ResponsesTransportError fileRecordTooLarge()
{
    return {QStringLiteral("nemba:file_too_large"), QStringLiteral("This file is larger than 100 MiB.")};
}

// The owner key of a caller's own files of an agent.
QString fileRecordOwnerKey(const QString &ownerID, const QString &agentID)
{
    // Owner "o1" and agent "a1" give "o1:a1", one of the keys storedPath searches in the inbox.
    return ownerID + u':' + agentID;
}

// "files.json.corrupt", or "files.json.corrupt.N" for the first N not taken.
QString fileRecordsMovedAsideName(const QString &path)
{
    QString kept = path + QStringLiteral(".corrupt");
    // The unnumbered name counts as the first, so numbering starts at 2: with ".corrupt" and
    // ".corrupt.2" present, the result ends in ".corrupt.3".
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = path + QStringLiteral(".corrupt.%1").arg(n);
    return kept;
}

QByteArray fileRecordBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ResponsesTransportError(QStringLiteral("nemba:file_unreadable"), file.errorString());
    QByteArray bytes = file.readAll();
    // readAll cannot report a failure itself and returns whatever it got, so the error state is
    // checked afterwards. Without this a partly read file would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw ResponsesTransportError(QStringLiteral("nemba:file_unreadable"), file.errorString());
    return bytes;
}

} // namespace

void NembaFileRecords::Entry::addOwner(const QString &ownerID)
{
    // Owners stay unique and in the order they were added, which is also the order storedPath
    // searches.
    if (!ownerIDs.contains(ownerID))
        ownerIDs.append(ownerID);
}

QJsonObject NembaFileRecords::Entry::toJson() const
{
    // The keys have to match those in fromJson. Owners are written as the "ownerIDs" list, so a
    // record read with a single "ownerID" takes the list form at the next save.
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

NembaFileRecords::Entry NembaFileRecords::Entry::fromJson(const JsonNode &node)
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
    // A URL without a scheme, such as "files/a.png", counts as relative and could not be loaded
    // later. Throwing here makes load treat the whole "files.json" as damaged, not just this
    // entry.
    if (entry.remoteURL && entry.remoteURL->isRelative())
        throw DecodingError::dataCorrupted(object.path() + QStringList{QStringLiteral("remoteURL")},
                                           QStringLiteral("Invalid URL string."));
    return entry;
}

NembaFileRecords::NembaFileRecords(GatewayInbox inbox)
    : m_inbox(std::move(inbox))
{
}

QString NembaFileRecords::entryKey(const QString &agentID, const QString &fileID)
{
    return percentEncodedWithLinkCharacterSet(agentID) + u'/' + percentEncodedWithLinkCharacterSet(fileID);
}

QString NembaFileRecords::filesPath() const
{
    return m_inbox.root() + u'/' + fileRecordsName;
}

void NembaFileRecords::sweep()
{
    // Cleared here as well as in takeSweep, so a sweep run for another reason also settles a
    // pending request.
    m_sweepWanted = false;
    m_inbox.sweep(QDateTime::currentDateTimeUtc(), GatewayInbox::sizeCap);
}

void NembaFileRecords::load()
{
    const QString path = filesPath();
    QFile file(path);
    // No file is the normal state before the first save: the table stays empty and saving stays
    // allowed.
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
            // One bad entry discards those decoded before it. Nothing is half restored: the
            // complete file is moved aside below, or left where it is.
            decoded.clear();
        }
    }
    if (!damage.isEmpty()) {
        // Starting empty would let the next save drop every shared file: keep
        // the damaged file aside for a person to look at.
        const QString kept = fileRecordsMovedAsideName(path);
        if (QFile::rename(path, kept)) {
            logWarning(QStringLiteral("shared files unreadable (%1); moved aside to %2")
                           .arg(damage, QFileInfo(kept).fileName()),
                       lcFileRecords());
        } else {
            // From here on takeChanges returns nothing, so the unreadable file is not overwritten.
            // The records still work in memory until the program ends.
            m_canSave = false;
            logError(QStringLiteral("shared files unreadable (%1) and could not be moved aside; not saving")
                         .arg(damage),
                     lcFileRecords());
        }
        return;
    }
    for (const Entry &entry : std::as_const(decoded)) {
        // An entry is worth keeping if its bytes can be fetched again or its original is still in
        // the inbox; a surviving preview alone is not enough. The lookup passes false for `touch`,
        // because checking every entry at start is not a use of the file.
        const bool restorable = entry.handle || entry.remoteURL
            || storedPath(entry, FileRepresentation::original, false).has_value();
        if (!restorable)
            continue;
        const QString key = entryKey(entry.agentID, entry.file.id);
        // Two keys in the file can hold the same agent and file id. The first one read wins and
        // later ones are ignored.
        if (!m_entries.contains(key))
            m_entries.insert(key, entry);
    }
}

std::optional<QByteArray> NembaFileRecords::takeChanges()
{
    if (!m_changed)
        return std::nullopt;
    // Cleared even if saving is off, so the flag covers only what happens after this call.
    m_changed = false;
    if (!m_canSave)
        return std::nullopt;
    // The whole table is encoded each time, so one result covers any number of changes since the
    // last call.
    QJsonObject object;
    try {
        for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
            object.insert(it.key(), it.value().toJson());
    } catch (const NembaError &error) {
        logWarning(QStringLiteral("shared files not saved: %1").arg(error.description()), lcFileRecords());
        return std::nullopt;
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void NembaFileRecords::save(const QByteArray &encoded) const
{
    // The folder is limited to its owner at every save, also when it already existed.
    if (QDir().mkpath(m_inbox.root()))
        QFile::setPermissions(m_inbox.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QString failure;
    // Written beside and renamed into place: a reader, or the next start after a kill, sees the old file or the new.
    if (!SerialFileWriter::writeAtomically(filesPath(), encoded, failure)) {
        logWarning(QStringLiteral("shared files not saved: %1").arg(failure), lcFileRecords());
        SaveFailures::report(SaveFailures::Data::sharedFiles);
    }
}

bool NembaFileRecords::takeSweep()
{
    return std::exchange(m_sweepWanted, false);
}

std::optional<QString> NembaFileRecords::storedPath(const Entry &entry, FileRepresentation representation,
                                                  bool touch) const
{
    const bool original = representation == FileRepresentation::original;
    const std::optional<QString> &digest = original ? entry.digest : entry.previewDigest;
    // The digest may come from "files.json", so its form is checked before it is used to build a
    // path.
    if (!digest || !GatewayInbox::isWellFormedDigest(*digest))
        return std::nullopt;
    // Lookup has to use the same type as the write: keepPreview stores each preview as JPEG,
    // whatever the original's type is.
    const QString mimeType = original ? entry.file.mimeType : fileRecordsJpegType;
    // For agent "a1" with owners "o1" and "o2" the search order is "a1", "o1:a1", "o2:a1". This
    // class writes under the agent's key only; the owner keys find copies that were placed there
    // otherwise.
    QStringList keys{entry.agentID};
    for (const QString &owner : entry.ownerIDs)
        keys.append(fileRecordOwnerKey(owner, entry.agentID));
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

const NembaFileRecords::Entry &NembaFileRecords::readableEntry(const QString &fileID, const QString &agentID,
                                                           const QString &ownerID) const
{
    const auto it = m_entries.constFind(entryKey(agentID, fileID));
    // An unknown file and one the caller may not read give the same error, so the answer does not
    // reveal that the file exists.
    if (it == m_entries.constEnd() || !it->isReadableBy(ownerID))
        throw fileRecordNotFound();
    // The reference points into m_entries and holds only until the table is next changed.
    return *it;
}

NembaFile NembaFileRecords::store(const QByteArray &bytes, const QString &name, const QString &mimeType,
                                const QString &agentID, const QString &ownerID, const QString &fileID)
{
    if (bytes.size() > largestFile)
        throw fileRecordTooLarge();
    const QString digest = GatewayInbox::digest(bytes);
    const QString key = entryKey(agentID, fileID);
    const auto existing = m_entries.constFind(key);
    // Storing the same bytes again returns the former record, including its former name and type,
    // and marks nothing changed. All three checks matter: if a sweep has removed the copy, for
    // example, the digest still matches but storedPath finds nothing, and the bytes are written
    // again.
    if (existing != m_entries.constEnd() && existing->isReadableBy(ownerID) && existing->digest == digest
        && storedPath(*existing, FileRepresentation::original))
        return existing->file;

    // The bytes go to the inbox before the table changes, so if the write throws, the former entry
    // is left as it was.
    m_inbox.write(agentID, bytes, mimeType, digest);
    // Built afresh, so a former entry's preview digest, session, handle and remote URL are
    // dropped: they belonged to the replaced content. Only the owners carry over: with "o1"
    // recorded, a store by "o2" leaves both.
    Entry entry;
    entry.file = NembaFile{fileID, name, mimeType, bytes.size()};
    if (existing != m_entries.constEnd())
        entry.ownerIDs = existing->ownerIDs;
    entry.addOwner(ownerID);
    entry.agentID = agentID;
    entry.digest = digest;
    m_entries.insert(key, entry);
    m_changed = true;
    m_sweepWanted = true;
    return entry.file;
}

NembaFile NembaFileRecords::registerFile(const BackendFile &file, const QString &sessionID, const QString &agentID,
                                       const QString &ownerID)
{
    const QString key = entryKey(agentID, file.id);
    const QString name = file.name.value_or(QStringLiteral("file"));
    switch (file.content.kind()) {
    case BackendFileContent::Kind::inline_: {
        const NembaFile stored = store(*file.inlineData(), name, file.mimeType, agentID, ownerID, file.id);
        // Looked up only after store, which may have inserted or replaced the entry.
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            it->addOwner(ownerID);
            it->sessionID = sessionID;
            // The bytes came with the file, so there is no place to load them from again. The
            // reset matters when store returned early and left a former entry with its handle or
            // URL; source then reports the file as not found.
            it->handle.reset();
            it->remoteURL.reset();
            m_changed = true;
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

    // Only the place to load from is recorded here and no bytes are written, so no sweep is
    // requested. A handle takes precedence over a remote URL.
    std::optional<QString> handle;
    std::optional<QUrl> remoteURL;
    if (const std::optional<BackendFileHandle> given = file.content.handle())
        handle = given->rawValue;
    else
        remoteURL = file.remoteURL();
    const auto former = m_entries.constFind(key);
    const bool hasFormer = former != m_entries.constEnd();
    Entry entry;
    // The same place means the same file, so its cached copies stay usable. Registering handle
    // "h1" twice keeps the digests and the known size; a change to "h2" drops the digests, and the
    // next read has to load the bytes again.
    if (hasFormer && former->handle == handle && former->remoteURL == remoteURL) {
        entry.file = former->file;
        entry.digest = former->digest;
        entry.previewDigest = former->previewDigest;
    } else {
        // The size is unknown until storeLoaded records the real one.
        entry.file = NembaFile{file.id, name, file.mimeType, 0};
    }
    if (hasFormer)
        entry.ownerIDs = former->ownerIDs;
    entry.addOwner(ownerID);
    entry.agentID = agentID;
    entry.sessionID = sessionID;
    entry.handle = handle;
    entry.remoteURL = remoteURL;
    // `former` must not be used after this line, as the insert can move the table's contents.
    m_entries.insert(key, entry);
    m_changed = true;
    return entry.file;
}

std::optional<QByteArray> NembaFileRecords::cachedData(const QString &fileID, FileRepresentation representation,
                                                     const QString &agentID, const QString &ownerID)
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    const std::optional<QString> path = storedPath(entry, representation);
    // No value means the caller may read the file but its bytes are not in the inbox; source tells
    // where to load them, and storeLoaded keeps them. A missing or unreadable record throws
    // instead.
    if (!path)
        return std::nullopt;
    return fileRecordBytes(*path);
}

bool NembaFileRecords::wantsPreview(const QString &fileID, const QString &agentID, const QString &ownerID,
                                    std::optional<QString> &digest) const
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    const QString &mimeType = entry.file.mimeType;
    // Set whatever the answer is. The caller hands it back to keepPreview, which uses it to notice
    // a change.
    digest = entry.digest;
    return mimeType.startsWith(QLatin1String("image/")) && mimeType != fileRecordsSvgType;
}

void NembaFileRecords::keepPreview(const QString &fileID, const QString &agentID, const QString &ownerID,
                                   const std::optional<QString> &originalDigest, const QByteArray &preview)
{
    // Other operations ran meanwhile: the file may have changed under us.
    const auto it = m_entries.find(entryKey(agentID, fileID));
    // If storeLoaded replaced digest "d1" with "d2" while the preview was being made, keeping it
    // would show the old picture for the new bytes. Access is checked again too, since the entry
    // may have been replaced.
    if (it == m_entries.end() || it->digest != originalDigest || !it->isReadableBy(ownerID))
        throw ResponsesTransportError(QStringLiteral("nemba:file_unavailable"),
                                      QStringLiteral("The file changed while loading."));
    const QString digest = GatewayInbox::digest(preview);
    m_inbox.write(it->agentID, preview, fileRecordsJpegType, digest);
    it->previewDigest = digest;
    m_changed = true;
    m_sweepWanted = true;
}

NembaFileRecords::Source NembaFileRecords::source(const QString &fileID, const QString &agentID,
                                              const QString &ownerID) const
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    // An entry made by store alone has no session, and so no source to load from.
    if (!entry.sessionID)
        throw fileRecordNotFound();
    if (entry.handle)
        return {entry.agentID, *entry.sessionID, entry.file.mimeType, BackendFileHandle{*entry.handle}};
    if (entry.remoteURL)
        return {entry.agentID, *entry.sessionID, entry.file.mimeType, *entry.remoteURL};
    throw fileRecordNotFound();
}

std::optional<NembaFile> NembaFileRecords::fileRecord(const QString &fileID, const QString &agentID,
                                                    const QString &ownerID) const
{
    const auto it = m_entries.constFind(entryKey(agentID, fileID));
    // The same test as in readableEntry, but the caller gets an empty result instead of an error.
    if (it == m_entries.constEnd() || !it->isReadableBy(ownerID))
        return std::nullopt;
    return it->file;
}

void NembaFileRecords::storeLoaded(const QByteArray &bytes, const QString &fileID, const QString &agentID,
                                 const QString &ownerID)
{
    // Called only for its throw. Past it the entry is known to exist, so the operator[] below
    // cannot create an empty one.
    static_cast<void>(readableEntry(fileID, agentID, ownerID));
    if (bytes.size() > largestFile)
        throw fileRecordTooLarge();
    const QString key = entryKey(agentID, fileID);
    Entry &entry = m_entries[key];
    const QString digest = GatewayInbox::digest(bytes);
    m_inbox.write(entry.agentID, bytes, entry.file.mimeType, digest);
    entry.file.size = bytes.size();
    // A preview belongs to the bytes it was made from. Loading identical bytes again, after a
    // sweep for instance, keeps it.
    if (entry.digest != digest)
        entry.previewDigest.reset();
    entry.digest = digest;
    m_changed = true;
    m_sweepWanted = true;
}

BackendAttachment NembaFileRecords::attachment(const QString &fileID, const QString &agentID,
                                             const QString &ownerID) const
{
    const Entry &entry = readableEntry(fileID, agentID, ownerID);
    const std::optional<QString> path = storedPath(entry, FileRepresentation::original);
    // The original has to be in the inbox already: nothing is loaded here, even if the entry has a
    // handle or URL.
    if (!path)
        throw fileRecordNotFound();
    BackendAttachment given;
    given.id = fileID;
    given.mimeType = entry.file.mimeType;
    given.name = entry.file.name;
    const QString lower = entry.file.mimeType.toLower();
    // Images other than SVG carry their bytes inline. Other types keep the default delivery, and
    // both kinds are staged with the path of the stored copy.
    if (lower.startsWith(QLatin1String("image/")) && lower != fileRecordsSvgType)
        given.delivery = BackendAttachment::Delivery::inline_(fileRecordBytes(*path));
    return stagedAttachment(given, *path);
}

} // namespace nemba
