/*
 * Keeps received files on disk as root/owner digest/content digest.extension and holds no index,
 * so the folder tree itself answers each question. A store checks the size and digest text, writes
 * a partial file beside its final place, hashes the bytes as they pass and renames the file once
 * size and digest agree. Lookups renew a file's modification time, which the sweep reads to decide
 * what is too old and what to evict first. Both sweeping and removing everything stop at once when
 * the root is a link.
 */
#include "GatewayInbox.h"

#include "FileTypes.h"
#include "foundation/system/Log.h"
#include "foundation/text/HexText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcInbox, "gateway.inbox")

namespace {

// A folder of the inbox that is a link leads to someone else's files: it is
// left alone, and said so.
bool isLinkedFolder(const QString &path)
{
    if (!QFileInfo(path).isSymLink())
        return false;
    logWarning(QStringLiteral("the inbox folder %1 is a link; nothing in it is swept").arg(path), lcInbox());
    return true;
}

// When the entry itself last changed: for a link, the link's own time, not its target's.
QDateTime ownTime(const QFileInfo &info)
{
    if (!info.isSymLink())
        return info.lastModified();
    // lstat reads the link itself where stat would follow it. The invalid date returned on failure
    // makes the sweep skip the entry.
    struct stat status = {};
    if (::lstat(QFile::encodeName(info.filePath()).constData(), &status) != 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(status.st_mtim.tv_sec, Qt::UTC);
}

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner;

// Creates `path` and its missing parents, each new folder readable by its owner only.
void makeOwnerOnlyFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    // Walks up to the nearest existing folder, prepending so that parents come first: with /a
    // present and /a/b/c wanted, the list is /a/b, /a/b/c. The root is its own parent, which ends
    // the walk.
    for (QString current = absolute; !QFileInfo::exists(current); current = QFileInfo(current).path()) {
        missing.prepend(current);
        if (QFileInfo(current).path() == current)
            break;
    }
    for (const QString &folder : std::as_const(missing)) {
        // Folders that already exist keep their permissions. A failed mkdir is not reported here;
        // store() meets it when the partial file cannot be opened.
        if (QDir().mkdir(folder))
            QFile::setPermissions(folder, ownerOnly);
    }
}

struct KeptFile
{
    QString path;
    QDateTime modified;
    qint64 size = 0;
};

} // namespace

QString GatewayInbox::Failure::description() const
{
    switch (m_kind) {
    case Kind::tooLarge:
        return QStringLiteral("This file is larger than 100 MiB.");
    case Kind::malformedDigest:
        return QStringLiteral("The file's digest is malformed.");
    case Kind::sizeMismatch:
        return QStringLiteral("The file's size does not match.");
    case Kind::digestMismatch:
        return QStringLiteral("The file's digest does not match its bytes.");
    case Kind::unwritable:
        break;
    }
    return QStringLiteral("The file could not be written to the inbox.");
}

QString GatewayInbox::digest(const QByteArray &bytes)
{
    return digestPrefixHexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), 16);
}

bool GatewayInbox::isWellFormedDigest(const QString &digest)
{
    if (digest.size() != 32)
        return false;
    // The digest becomes a file name, so this also rules out slashes and dots.
    return std::all_of(digest.cbegin(), digest.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

QString GatewayInbox::directory(const QString &ownerKey) const
{
    // Hashing turns an owner key of any length or characters into a fixed 32-character folder
    // name.
    return m_root + u'/' + digest(ownerKey.toUtf8());
}

QString GatewayInbox::filePath(const QString &ownerKey, const QString &digest, const QString &mimeType) const
{
    if (!isWellFormedDigest(digest))
        throw Failure(Failure::Kind::malformedDigest);
    return directory(ownerKey) + u'/' + digest + u'.' + fileExtensionForMimeType(mimeType);
}

std::optional<QString> GatewayInbox::existingFile(const QString &ownerKey, const QString &digest,
                                                  const QString &mimeType) const
{
    // Tested here first because filePath() would throw, while a lookup answers a malformed digest
    // with none.
    if (!isWellFormedDigest(digest))
        return std::nullopt;
    const QString path = filePath(ownerKey, digest, mimeType);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    touch(path);
    return path;
}

void GatewayInbox::touch(const QString &path)
{
    QFile file(path);
    // ExistingOnly keeps a file that was removed meanwhile from coming back empty.
    if (file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

QString GatewayInbox::store(const QString &ownerKey, const QString &digest, const QString &mimeType, qint64 byteCount,
                            const ChunkSource &next) const
{
    // A negative count is reported as too large as well. Zero is allowed: the loop below never
    // asks for a chunk, and the digest must be that of no bytes.
    if (byteCount < 0 || byteCount > largestFile)
        throw Failure(Failure::Kind::tooLarge);
    const QString finalPath = filePath(ownerKey, digest, mimeType);
    // The fresh UUID keeps two stores of the same file apart. The partial lies in the final
    // folder, so the rename stays within one directory, and its suffix is what sweep() looks for.
    const QString partialPath = finalPath + u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".partial");
    makeOwnerOnlyFolder(directory(ownerKey));

    QFile partial(partialPath);
    if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Failure(Failure::Kind::unwritable);
    const auto abandon = [&] {
        partial.close();
        QFile::remove(partialPath);
    };
    try {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 written = 0;
        while (written < byteCount) {
            const QByteArray chunk = next();
            // Checked before writing: with 10 bytes announced and 6 written, a chunk of 5 would
            // make 11 and is refused, as is an early empty chunk.
            if (chunk.isEmpty() || written + chunk.size() > byteCount)
                throw Failure(Failure::Kind::sizeMismatch);
            if (partial.write(chunk) != chunk.size())
                throw Failure(Failure::Kind::unwritable);
            hash.addData(chunk);
            written += chunk.size();
        }
        if (!partial.flush())
            throw Failure(Failure::Kind::unwritable);
        partial.close();
        // close() returns nothing, so an error while closing shows only here, still ahead of the
        // rename.
        if (partial.error() != QFileDevice::NoError)
            throw Failure(Failure::Kind::unwritable);
        if (digestPrefixHexString(hash.result(), 16) != digest)
            throw Failure(Failure::Kind::digestMismatch);
        // POSIX rename replaces an existing file of that name in one step.
        if (std::rename(QFile::encodeName(partialPath).constData(), QFile::encodeName(finalPath).constData()) != 0)
            throw Failure(Failure::Kind::unwritable);
    } catch (...) {
        // Also reached when the chunk source itself throws; its exception passes on unchanged
        // after the partial is gone.
        abandon();
        throw;
    }
    return finalPath;
}

QString GatewayInbox::write(const QString &ownerKey, const QByteArray &bytes, const QString &mimeType,
                            const QString &digest) const
{
    bool given = false;
    return store(ownerKey, digest, mimeType, bytes.size(), [&]() -> QByteArray {
        if (given)
            return {};
        given = true;
        return bytes;
    });
}

void GatewayInbox::sweep(const QDateTime &now, qint64 cap) const
{
    // Only what the inbox made goes: never what a link leads to.
    if (isLinkedFolder(m_root))
        return;
    std::vector<KeptFile> kept;
    const QStringList owners = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &owner : owners) {
        const QString folderPath = m_root + u'/' + owner;
        if (isLinkedFolder(folderPath))
            continue;
        const QDir folder(folderPath);
        // System makes the listing include links whose target no longer exists.
        const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &info : files) {
            const QDateTime modified = ownTime(info);
            if (!modified.isValid())
                continue;
            const qint64 ageMilliseconds = modified.msecsTo(now);
            // suffix() is the text after the last dot, so the stored file's own extension does not
            // matter. Younger partials stay and do not count towards the cap.
            if (info.suffix() == QLatin1String("partial")) {
                if (ageMilliseconds > partialLifetimeSeconds * 1000)
                    QFile::remove(info.filePath());
                continue;
            }
            // The limit is 604,800,000 ms, and a file exactly that old stays. A modification time
            // later than `now` gives a negative age and also stays.
            if (ageMilliseconds > storedLifetimeSeconds * 1000) {
                QFile::remove(info.filePath());
                continue;
            }
            // A link is no file the inbox keeps: it holds no bytes of its own to count.
            if (!info.isSymLink())
                kept.push_back({info.filePath(), modified, info.size()});
        }
    }

    qint64 total = 0;
    for (const KeptFile &file : kept)
        total += file.size;
    if (total > cap) {
        logInfo(QStringLiteral("inbox over cap at %1 bytes; evicting oldest").arg(total), lcInbox());
        std::stable_sort(kept.begin(), kept.end(),
                         [](const KeptFile &a, const KeptFile &b) { return a.modified < b.modified; });
        // With a cap of 100 and files of 60, 30 and 40 from oldest to newest, removing the 60
        // leaves 70 and eviction stops. A file that cannot be removed still counts, so the next
        // oldest goes too.
        for (const KeptFile &file : kept) {
            if (total <= cap)
                break;
            if (QFile::remove(file.path))
                total -= file.size;
        }
    }

    // rmdir removes only empty directories, so it can be tried on every owner without looking
    // inside.
    for (const QString &owner : owners)
        QDir(m_root).rmdir(owner);
}

void GatewayInbox::removeAll() const
{
    // Otherwise the root folder goes too; the next store() creates it again.
    if (isLinkedFolder(m_root))
        return;
    // Links inside are removed as links.
    QDir(m_root).removeRecursively();
}

} // namespace nemba
