/*
 * Reads OpenClaw message JSON and yields text, history messages and file records.
 * openClawHistoryMessage handles one history entry without touching the disk, while
 * openClawMessageMedia is a coroutine that gathers a reply's files from its text, content items
 * and media references. Local paths go through localFile, which decides whether content may be
 * offered. Files are tied together by id, so the ids built here must come out equal for equal
 * input.
 */
#include "OpenClawMedia.h"

#include "OpenClawPayloads.h"

#include "FileTypes.h"
#include "foundation/text/Base64.h"
#include "foundation/text/HexText.h"
#include "foundation/text/Text.h"
#include "services/LocalAgentFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

namespace nemba {

namespace {

const QString noResponse = QStringLiteral("No response requested.");
const QString attachmentPrefix = QStringLiteral("ATTACHMENT: ");

// Blank text and the exact noResponse sentence count as no text. Anything else is returned
// untrimmed.
std::optional<QString> readable(const QString &text)
{
    if (isBlank(text) || text == noResponse)
        return std::nullopt;
    return text;
}

bool isTextItemType(const QString &type)
{
    return type == QLatin1String("text") || type == QLatin1String("input_text") || type == QLatin1String("output_text");
}

bool isMediaItemType(const QString &type)
{
    return type == QLatin1String("image") || type == QLatin1String("file") || type == QLatin1String("audio")
        || type == QLatin1String("video");
}

// Tilde expansion only: other relative paths never name a file here.
QString expandedLocalPath(const QString &path)
{
    // The slash is kept, so "~/a" becomes the home path plus "/a". A bare "~" or "~bob/a" is
    // returned as it stands.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Trailing slashes are dropped first, down to one character: "/a/b//" gives "b", while "/" stays
// "/". openClawReferenceFiles relies on that last case to spot a URL without a file name.
QString lastComponent(const QString &path)
{
    QStringView view(path);
    while (view.size() > 1 && view.endsWith(u'/'))
        view.chop(1);
    const qsizetype slash = view.lastIndexOf(u'/');
    return (slash < 0 || view.size() == 1 ? view : view.sliced(slash + 1)).toString();
}

QString extensionOf(const QString &path)
{
    const QString name = lastComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 marks a hidden file, not an extension: ".profile" gives an empty string
    // and "a.tar.gz" gives "gz".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

BackendFile::Kind kindOf(const QString &mimeType)
{
    return mimeType.startsWith(QLatin1String("image/")) ? BackendFile::Kind::image : BackendFile::Kind::file;
}

QString scopedID(const QString &scope, const QString &text)
{
    // The zero character keeps the two parts apart; without it scope "a" with text "bc" would hash
    // the same as scope "ab" with text "c".
    const QByteArray digest = QCryptographicHash::hash((scope + QChar(0) + text).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("file_") + digestPrefixHexString(digest, 16);
}

// A file named by a local path. The handle is given out only when the file,
// links followed, lies inside the scope's folders: a gateway elsewhere names
// its own files, and a path must not reach every readable file here.
QCoro::Task<BackendFile> localFile(QString path, std::optional<QString> name, OpenClawFileScope scope)
{
    const QString expanded = expandedLocalPath(path);
    BackendFile file;
    // The id is built from the expanded path, so "~/a.png" and its full spelling share one id
    // within a scope.
    file.id = LocalAgentFile::fileID(scope.scope + QChar(0), expanded);
    file.mimeType = mimeTypeForFileExtension(extensionOf(expanded));
    file.kind = kindOf(file.mimeType);
    file.name = name ? name : std::optional<QString>(lastComponent(expanded));
    // Stays unavailable unless the folder check below succeeds. The file is still returned with
    // its name and type, so a refused or missing path shows up as a file without content.
    file.content = BackendFileContent::unavailable();
    // No folders means no local access at all. A drive-letter path counts as a local reference but
    // is not absolute on Unix, so it ends here.
    if (scope.folders.isEmpty() || !QDir::isAbsolutePath(expanded))
        co_return file;
    if (const auto handle = co_await LocalAgentFile::makeHandle(expanded)) {
        // The path inside the handle is compared, not the one in the text: the folders are
        // resolved, and a link or ".." in the text could appear to lie inside them.
        const auto named = LocalAgentFile::decodeHandle(*handle);
        if (named && isInsideOpenClawFolders(scope.folders, named->path))
            file.content = BackendFileContent::deferred(BackendFileHandle{*handle});
    }
    co_return file;
}

std::optional<QByteArray> dataURLBytes(const QString &url)
{
    if (!url.startsWith(QLatin1String("data:")))
        return std::nullopt;
    const qsizetype comma = url.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    // Everything after the first comma is decoded as strict Base64; the part before it is not
    // looked at.
    return strictBase64Decoded(QStringView(url).sliced(comma + 1));
}

} // namespace

QStringList resolvedOpenClawFolders(const QStringList &folders)
{
    QStringList paths;
    for (const QString &folder : folders) {
        const QString path = QFileInfo(expandedLocalPath(folder)).canonicalFilePath();
        // canonicalFilePath is empty for a folder that does not exist. An empty entry must not be
        // kept: isInsideOpenClawFolders would turn it into the prefix "/" and accept every
        // absolute path.
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

bool isInsideOpenClawFolders(const QStringList &folders, const QString &path)
{
    for (const QString &folder : folders) {
        // The added slash makes whole components match: with folder "/home/a", "/home/a/x" is
        // inside and "/home/ab/x" is not. The root folder already ends in a slash; adding another
        // would make it match no normal path.
        if (path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'))
            return true;
    }
    return false;
}

bool isLocalPathReference(const QString &text)
{
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return text.startsWith(u'/') || text.startsWith(QLatin1String("~/")) || driveLetter.match(text).hasMatch();
}

// Accepts a plain string, or an object whose text sits in "text", in a string "content" or in an
// array of content items.
std::optional<QString> openClawMessageText(const QJsonValue &value)
{
    if (value.isString())
        return readable(value.toString());
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // A string "text" settles the answer even when it is unreadable: the result is then nullopt
    // and "content" is not tried.
    if (const auto text = openClawString(object, QStringLiteral("text")))
        return readable(*text);
    if (const auto content = openClawString(object, QStringLiteral("content")))
        return readable(*content);
    QString joined;
    for (const QJsonValue &item : object.value(QStringLiteral("content")).toArray()) {
        const QJsonObject entry = item.toObject();
        // Pieces are joined without a separator, so "Hel" and "lo" become "Hello". Items that are
        // no objects have an empty type and drop out.
        if (isTextItemType(openClawString(entry, QStringLiteral("type")).value_or(QString())))
            joined += openClawString(entry, QStringLiteral("text")).value_or(QString());
    }
    return readable(joined);
}

QString stripAttachmentLines(const QString &text)
{
    // In "ATTACHMENT: /a.png  (image/png, 3 KB)" the prefix ends at 12 and the last "  (" starts
    // at 18, so the path is "/a.png". The path must be a local reference and the bracketed part
    // must hold ", ", which keeps similar lines typed by a user.
    auto isAttachmentLine = [](const QString &line) {
        if (!line.startsWith(attachmentPrefix) || !line.endsWith(u')'))
            return false;
        const qsizetype open = line.lastIndexOf(QLatin1String("  ("));
        // An opening that starts inside the prefix is an ordinary line.
        if (open < attachmentPrefix.size())
            return false;
        const QString path = line.mid(attachmentPrefix.size(), open - attachmentPrefix.size());
        return isLocalPathReference(path) && line.mid(open + 3).contains(QLatin1String(", "));
    };
    QStringList lines = text.split(u'\n');
    bool removed = false;
    // Works upwards from the end and stops at the first ordinary line, so matching lines further
    // up stay. Empty lines go only once an attachment line has been removed: "Hi", an empty line
    // and an attachment line leave "Hi".
    while (!lines.isEmpty()) {
        const QString &last = lines.last();
        if ((last.isEmpty() && removed) || isAttachmentLine(last)) {
            // Reads the line before removeLast, since the reference `last` does not outlive the
            // removal.
            removed = removed || !last.isEmpty();
            lines.removeLast();
            continue;
        }
        break;
    }
    if (!removed)
        return text;
    return lines.join(u'\n');
}

// Content is chosen in a fixed order: Base64 in "content", then a data URL in "url", then a
// deferred handle made from "artifactId". An item with none of them is still listed, so its name
// and type are not lost.
QList<BackendFile> openClawContentFiles(const QJsonValue &message, const QString &messageID)
{
    QList<BackendFile> files;
    const QJsonValue content = message.toObject().value(QStringLiteral("content"));
    if (!content.isArray())
        return files;
    for (const QJsonValue &element : content.toArray()) {
        const QJsonObject item = element.toObject();
        const QString type = openClawString(item, QStringLiteral("type")).value_or(QString());
        if (!element.isObject() || !isMediaItemType(type))
            continue;
        BackendFile file;
        file.mimeType = openClawString(item, QStringLiteral("mimeType"))
                            .value_or(openClawString(item, QStringLiteral("mime_type"))
                                          .value_or(type == QLatin1String("image") ? QStringLiteral("image/png")
                                                                                   : QStringLiteral("application/octet-stream")));
        file.kind = kindOf(file.mimeType);
        std::optional<QByteArray> bytes;
        if (const auto base64 = openClawString(item, QStringLiteral("content")))
            bytes = strictBase64Decoded(*base64);
        if (!bytes)
            bytes = dataURLBytes(openClawString(item, QStringLiteral("url")).value_or(QString()));
        const auto artifactID = openClawString(item, QStringLiteral("artifactId"));
        if (bytes)
            file.content = BackendFileContent::inline_(*bytes);
        else if (artifactID)
            file.content = BackendFileContent::deferred(BackendFileHandle{*artifactID});
        // The fallback id counts the media files accepted so far, not the place in the array: for
        // text, image, image the images get 0 and 1. Changing which items are accepted would shift
        // these ids.
        file.id = openClawString(item, QStringLiteral("id"))
                      .value_or(artifactID.value_or(BackendFile::fallbackID(messageID, files.size())));
        file.name = openClawString(item, QStringLiteral("name"));
        if (!file.name)
            file.name = openClawString(item, QStringLiteral("fileName"));
        files.append(file);
    }
    return files;
}

// Returns the references as written, "mediaUrl" first. Repeats are kept here and dropped by
// openClawReferenceFiles.
QStringList openClawMediaReferences(const QJsonValue &message)
{
    QStringList references;
    if (!message.isObject())
        return references;
    const QJsonObject object = message.toObject();
    if (const auto single = openClawString(object, QStringLiteral("mediaUrl")); single && !isBlank(*single))
        references.append(*single);
    for (const QJsonValue &element : object.value(QStringLiteral("mediaUrls")).toArray()) {
        if (element.isString() && !isBlank(element.toString()))
            references.append(element.toString());
    }
    return references;
}

// The first file with an id wins and the order is kept, so callers put the preferred source first.
QList<BackendFile> uniqueFilesByID(const QList<BackendFile> &files)
{
    QList<BackendFile> unique;
    QSet<QString> seen;
    for (const BackendFile &file : files) {
        if (!seen.contains(file.id)) {
            seen.insert(file.id);
            unique.append(file);
        }
    }
    return unique;
}

// Gives nullopt for entries without a string role and for roles other than user, assistant and the
// three tool spellings. `position` matters only for the id of an entry that carries none: position
// 4 gives "openclaw-position-4".
std::optional<BackendMessage> openClawHistoryMessage(const QJsonValue &element, qsizetype position)
{
    const QJsonObject object = element.toObject();
    const auto rawRole = openClawString(object, QStringLiteral("role"));
    if (!element.isObject() || !rawRole)
        return std::nullopt;
    const QString role = rawRole->toLower();
    const bool isTool = role == QLatin1String("tool") || role == QLatin1String("toolresult") || role == QLatin1String("tool_result");
    if (!isTool && role != QLatin1String("user") && role != QLatin1String("assistant"))
        return std::nullopt;
    BackendMessage message;
    message.id = openClawString(object, QStringLiteral("id"))
                     .value_or(openClawString(object, QStringLiteral("messageId"))
                                   .value_or(QStringLiteral("openclaw-position-") + QString::number(position)));
    message.role = role == QLatin1String("user") ? BackendRole::user : BackendRole::assistant;
    // Tool results share the assistant role, so this flag is what tells them from actual replies.
    message.recordsReply = !isTool;
    if (isTool) {
        message.tools = {openClawToolResultEvent(object, message.id)};
    } else {
        message.tools = openClawToolCallEvents(object, message.id);
        message.text = openClawMessageText(object).value_or(QString());
        // Stripped for the user role only; an assistant's line of the same shape is part of its
        // answer.
        if (message.role == BackendRole::user)
            message.text = stripAttachmentLines(message.text);
        message.media = openClawContentFiles(object, message.id);
    }
    // Presence decides, not type: once "timestamp" exists, "createdAt" is not consulted.
    const QJsonValue time = object.contains(QStringLiteral("timestamp")) ? object.value(QStringLiteral("timestamp"))
                                                                           : object.value(QStringLiteral("createdAt"));
    if (time.isDouble()) {
        const double value = time.toDouble();
        // Large values are already milliseconds, smaller ones are seconds: 1700000000 is
        // multiplied to 1700000000000, and 1700000000000 is kept, so both give the same moment.
        const double milliseconds = value > 10'000'000'000.0 ? value : value * 1000.0;
        message.createdAt = QDateTime::fromMSecsSinceEpoch(std::llround(milliseconds), Qt::UTC);
    }
    return message;
}

// Parameters are taken by value because the coroutine may resume after the caller's own strings
// are gone.
QCoro::Task<NembaFileMarkdown::RewrittenReply> openClawTextImageFiles(QString text, OpenClawFileScope scope)
{
    QHash<QString, BackendFile> linked;
    for (const NembaFileMarkdown::Image &image : NembaFileMarkdown::images(text)) {
        if (!isLocalPathReference(image.source))
            continue;
        const std::optional<QString> name = nonBlank(image.alt);
        BackendFile file = co_await localFile(image.source, name, scope);
        // Keyed by the source exactly as written in the text, so the rewrite can find it. A source
        // used twice keeps the file made for its last use, including the name from that alt text.
        linked.insert(image.source, std::move(file));
    }
    co_return NembaFileMarkdown::rewriteImageLinks(text, {}, linked);
}

QCoro::Task<QList<BackendFile>> openClawReferenceFiles(QStringList references, OpenClawFileScope scope)
{
    QList<BackendFile> files;
    QSet<QString> seen;
    for (const QString &reference : references) {
        const QString text = reference.trimmed();
        if (text.isEmpty() || seen.contains(text))
            continue;
        // Repeats are judged by trimmed text, before any path or URL is resolved.
        seen.insert(text);
        // Paths are tested before URL parsing, where the drive letter of "C:/a" would be read as a
        // scheme.
        if (isLocalPathReference(text)) {
            files.append(co_await localFile(text, std::nullopt, scope));
            continue;
        }
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            continue;
        if (url.isLocalFile()) {
            files.append(co_await localFile(url.toLocalFile(), std::nullopt, scope));
            continue;
        }
        // Remote content is limited to https; http, data and other schemes are skipped without a
        // file record.
        if (url.scheme().toLower() != QLatin1String("https"))
            continue;
        BackendFile file;
        file.id = scopedID(scope.scope, text);
        file.mimeType = mimeTypeForFileExtension(extensionOf(url.path()));
        file.kind = kindOf(file.mimeType);
        file.content = BackendFileContent::remote(url);
        file.name = nonBlank(lastComponent(url.path()));
        if (file.name == QStringLiteral("/"))
            file.name.reset();
        files.append(file);
    }
    co_return files;
}

QCoro::Task<NembaFileMarkdown::RewrittenReply> openClawMessageMedia(QString text, std::optional<QJsonValue> message,
                                                                    QString fallbackID, OpenClawFileScope scope)
{
    NembaFileMarkdown::RewrittenReply linked = co_await openClawTextImageFiles(text, scope);
    QList<BackendFile> files;
    if (message) {
        const QJsonObject object = message->toObject();
        // Looks for the id in the same order as openClawHistoryMessage, so fallback file ids agree
        // between live and history reads whenever the message carries an id.
        const QString id = openClawString(object, QStringLiteral("id"))
                               .value_or(openClawString(object, QStringLiteral("messageId")).value_or(fallbackID));
        files = openClawContentFiles(*message, id);
        files += co_await openClawReferenceFiles(openClawMediaReferences(*message), scope);
    }
    files += linked.files;
    // The second pass starts from linked.text, since the original text would lose the local links
    // already rewritten. It also receives the files of the first pass together with those of the
    // message.
    NembaFileMarkdown::RewrittenReply rewritten = NembaFileMarkdown::rewriteImageLinks(linked.text, files, {});
    // One path can arrive both as an image in the text and as a media reference, with the same id,
    // so duplicates are dropped last.
    rewritten.files = uniqueFilesByID(rewritten.files);
    co_return rewritten;
}

} // namespace nemba
