/*
 * Turns a path into a Base64 handle that records which file it named, and later gives that file's
 * bytes only while the record still fits. Making a handle resolves the path, reads its status and
 * encodes the record; decodeHandle() turns the text back into a record, which readVerified()
 * takes. Both sides build their record of the disk through namedFile(), so one comparison of
 * records covers type, size, times and inode. The disk work is handed to runDetached(), and
 * failures along the way end as an empty optional.
 */
#include "LocalAgentFile.h"

#include "foundation/async/DetachedTask.h"
#include "foundation/data/Json.h"
#include "foundation/text/Base64.h"

#include <QCborValue>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>


#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nemba::LocalAgentFile {

namespace {

const QString kLocalAgentFileVersion = QStringLiteral("version");
const QString kPath = QStringLiteral("path");
const QString kSize = QStringLiteral("size");
const QString kModifiedSeconds = QStringLiteral("modifiedSeconds");
const QString kModifiedNanoseconds = QStringLiteral("modifiedNanoseconds");
const QString kInode = QStringLiteral("inode");

// "~" and "~/..." name the home folder, "~user/..." that user's home folder.
QString expandTilde(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    // Without a slash the length is -1, which takes everything to the end. In "~dev/x" the slash
    // is at 4, so the user is the 3 characters "dev" and the rest is "/x".
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const QByteArray name = user.toLocal8Bit();
    struct passwd entry{};
    struct passwd *found = nullptr;
    // getpwnam_r() puts the texts of the entry in this buffer and pw_dir points into it, so the
    // buffer must outlive the use of found. An entry too big for it counts as an error and leaves
    // the path as written.
    QByteArray buffer(16384, Qt::Uninitialized);
    if (getpwnam_r(name.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return path; // no such user: left as written
    return QFile::decodeName(found->pw_dir) + rest;
}

std::optional<NamedFile> namedFile(const struct stat &status, const QString &path)
{
    // Used both for making a handle and for checking one, so the two can't disagree on what
    // qualifies. 104'857'600 bytes still pass; one more, an empty file or a directory gives
    // nothing.
    if (!S_ISREG(status.st_mode) || status.st_size <= 0 || status.st_size > maximumSize)
        return std::nullopt;
    return NamedFile{1, path, qint64(status.st_size), qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec),
                     quint64(status.st_ino)};
}

std::optional<QString> makeHandleNow(const QString &path)
{
    // Empty when the path doesn't exist. A leading "~" is not expanded here; that is left to
    // expandedPath().
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    struct stat status{};
    // No links remain in the resolved path. Should one be put there in the meantime, lstat()
    // reports the link itself, which is not a regular file and is refused.
    if (::lstat(QFile::encodeName(resolved).constData(), &status) != 0)
        return std::nullopt;
    const auto file = namedFile(status, resolved);
    if (!file)
        return std::nullopt;
    return encodeHandle(*file);
}

bool readAll(int fd, char *data, qint64 size, qint64 &total)
{
    // read() may give less than asked for, so it is repeated until the size is reached. Reaching
    // the end of the file early also returns true, with a smaller total, so callers must compare
    // total themselves.
    total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, data + total, size_t(size - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        total += n;
    }
    return true;
}

std::optional<QByteArray> readVerifiedNow(const NamedFile &file)
{
    // A decoded record can hold any size, so it is bounded before a file is opened or memory set
    // aside.
    if (file.size <= 0 || file.size > maximumSize)
        return std::nullopt;
    // Non-blocking so that a pipe put in the file's place cannot stall the open;
    // the status check below turns anything but a regular file away.
    const int fd = ::open(QFile::encodeName(file.path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    const auto closer = qScopeGuard([fd] { ::close(fd); });

    // Asks the open descriptor, not the path, so the answer is about the very file being read. The
    // path is copied from the record and matches by itself; the status fields decide.
    const auto unchanged = [&] {
        struct stat status{};
        return ::fstat(fd, &status) == 0 && namedFile(status, file.path) == file;
    };
    if (!unchanged())
        return std::nullopt;

    QByteArray bytes(file.size, Qt::Uninitialized);
    qint64 total = 0;
    if (!readAll(fd, bytes.data(), file.size, total) || total != file.size)
        return std::nullopt;
    // One byte more tells a file that grew during the read.
    char extra = 0;
    qint64 more = 0;
    if (!readAll(fd, &extra, 1, more) || more != 0)
        return std::nullopt;

    // Content rewritten at the same length passes both counts above, so the modification time is
    // compared once more.
    if (!unchanged())
        return std::nullopt;
    return bytes;
}

// Qt reads integers beyond qint64 as doubles, so an inode that large is read
// from the digits of its token. `json` is known to be a valid JSON object.
qsizetype skipString(QByteArrayView json, qsizetype pos)
{
    // Starts on the opening quote and returns the offset after the closing one. A backslash takes
    // the next character with it, so an escaped quote doesn't end the string: "a\"b" starting at 0
    // gives 6.
    ++pos;
    while (pos < json.size() && json[pos] != '"')
        pos += json[pos] == '\\' ? 2 : 1;
    return pos + 1;
}

qsizetype skipSpace(QByteArrayView json, qsizetype pos)
{
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t' || json[pos] == '\n' || json[pos] == '\r'))
        ++pos;
    return pos;
}

qsizetype skipValue(QByteArrayView json, qsizetype pos)
{
    if (json[pos] == '"')
        return skipString(json, pos);
    if (json[pos] == '{' || json[pos] == '[') {
        // Braces and brackets can share one count because valid JSON pairs them. Strings are
        // skipped whole, so a brace inside one isn't counted. In {"a":[1]} the depth runs 1, 2, 1,
        // 0.
        int depth = 0;
        while (pos < json.size()) {
            const char c = json[pos];
            if (c == '"') {
                pos = skipString(json, pos);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return pos + 1;
            ++pos;
        }
        return pos;
    }
    // A number, true, false or null has no end mark of its own; it runs up to a comma, a closing
    // bracket or whitespace.
    while (pos < json.size() && !QByteArrayView(",}] \t\r\n").contains(json[pos]))
        ++pos;
    return pos;
}

// The raw text of the last top-level member named `key`.
std::optional<QByteArray> memberToken(QByteArrayView json, const QString &key)
{
    std::optional<QByteArray> token;
    qsizetype pos = skipSpace(json, 0);
    if (pos >= json.size() || json[pos] != '{')
        return std::nullopt;
    pos = skipSpace(json, pos + 1);
    while (pos < json.size() && json[pos] == '"') {
        const qsizetype keyEnd = skipString(json, pos);
        const QByteArray keyToken = json.sliced(pos, keyEnd - pos).toByteArray();
        pos = skipSpace(json, keyEnd) + 1; // past ':'
        pos = skipSpace(json, pos);
        const qsizetype valueEnd = skipValue(json, pos);
        // The key is parsed before comparing, so one spelled with escapes matches too. Members of
        // nested objects never get here, since skipValue() passes over them whole.
        if (parseJson(keyToken).toString() == key)
            token = json.sliced(pos, valueEnd - pos).toByteArray();
        pos = skipSpace(json, valueEnd);
        if (pos < json.size() && json[pos] == ',')
            pos = skipSpace(json, pos + 1);
    }
    return token;
}

quint64 decodeInode(const JsonObject &object, QByteArrayView json)
{
    const QJsonValue value = object.raw().value(kInode);
    // 18446744073709551615 is above the qint64 maximum of 9223372036854775807, so it arrives as a
    // rounded double and its digits are read again from the text. An inode within qint64, or a
    // fraction such as 1.5, goes to required() below.
    if (value.isDouble() && !QCborValue::fromJsonValue(value).isInteger()) {
        const auto token = memberToken(json, kInode);
        const auto isDigits = [](const QByteArray &text) {
            return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // The token must be the member Qt read, should the key appear twice.
        if (token && isDigits(*token) && token->toDouble() == value.toDouble()) {
            bool ok = false;
            const quint64 inode = token->toULongLong(&ok);
            // 18446744073709551616 is one too many for quint64. decodeHandle() catches the error
            // and gives nothing.
            if (!ok)
                throw DecodingError::dataCorrupted(object.path() + QStringList{kInode},
                                                   QStringLiteral("Parsed JSON number does not fit in UInt64."));
            return inode;
        }
    }
    return object.required<quint64>(kInode);
}

} // namespace

QString expandedPath(const QString &path)
{
    return expandTilde(path);
}

QString fileID(const QString &prefix, const QString &path)
{
    // The path is expanded before hashing, so "~/x" and its full spelling share an id. 16 bytes
    // make 32 hex digits, 37 characters with "file_".
    const QByteArray digest =
        QCryptographicHash::hash((prefix + expandTilde(path)).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("file_") + QString::fromLatin1(digest.first(16).toHex());
}

QCoro::Task<std::optional<QString>> makeHandle(QString path)
{
    // The closure owns its path, so the work doesn't depend on the caller's string.
    return runDetached<std::optional<QString>>([path = std::move(path)] { return makeHandleNow(path); });
}

QString encodeHandle(const NamedFile &file)
{
    // Keys in sorted order, written by hand so an inode beyond qint64 keeps every digit.
    QByteArray path = serializeJson(QJsonValue(file.path));
    // The path is already quoted JSON here, and "/tmp/a" becomes "\/tmp\/a". Parsers read both
    // alike; only the handle text differs.
    path.replace("/", "\\/");
    const QByteArray json = "{\"inode\":" + QByteArray::number(file.inode)
        + ",\"modifiedNanoseconds\":" + QByteArray::number(file.modifiedNanoseconds)
        + ",\"modifiedSeconds\":" + QByteArray::number(file.modifiedSeconds) + ",\"path\":" + path
        + ",\"size\":" + QByteArray::number(file.size) + ",\"version\":" + QByteArray::number(file.version) + "}";
    return QString::fromLatin1(json.toBase64());
}

std::optional<NamedFile> decodeHandle(const QString &handle)
{
    if (handle.isEmpty())
        return std::nullopt;
    const auto decoded = strictBase64Decoded(handle);
    if (!decoded)
        return std::nullopt;
    const QByteArray json = *decoded;
    try {
        const JsonObject object = JsonNode(parseJson(json)).object();
        NamedFile file;
        file.version = object.required<qint64>(kLocalAgentFileVersion);
        file.path = object.required<QString>(kPath);
        file.size = object.required<qint64>(kSize);
        file.modifiedSeconds = object.required<qint64>(kModifiedSeconds);
        file.modifiedNanoseconds = object.required<qint64>(kModifiedNanoseconds);
        file.inode = decodeInode(object, json);
        // Only the form is judged here. Whether the size is in range and the file still matches is
        // left to readVerifiedNow().
        if (file.version != 1)
            return std::nullopt;
        return file;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QByteArray>> readVerified(NamedFile file)
{
    // Not a coroutine itself: GCC 12 copies a by-value aggregate parameter into
    // the coroutine frame bit for bit, which frees its text twice.
    return runDetached<std::optional<QByteArray>>([file = std::move(file)] { return readVerifiedNow(file); });
}

} // namespace nemba::LocalAgentFile
