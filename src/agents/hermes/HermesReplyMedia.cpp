/*
 * Splits a finished reply into display text and the files it names. Media entries are extracted
 * first and image references second, from the text the first step left. Files and bare paths then
 * get IDs scoped to the session, repeats are dropped through one set of known IDs, and localFile
 * attaches a readable handle where the folder check allows it. Last, links in the text are pointed
 * at the new IDs.
 */
#include "HermesTUITurnSink.h"

#include "FileTypes.h"
#include "HermesContent.h"
#include "HermesMediaFolders.h"
#include "NembaFileMarkdown.h"

#include "foundation/async/DetachedTask.h"
#include "services/LocalAgentFile.h"

#include <QHash>

namespace nemba {

namespace {

// The file a reply names by path. Its handle is made only when the resolved
// file lies inside one of `folders`; the handle records that resolved path,
// so what is read later is what was checked here.
QCoro::Task<BackendFile> localFile(QString path, QString id, std::optional<QString> name, QStringList folders)
{
    const QString expanded = LocalAgentFile::expandedPath(path);
    BackendFile file;
    file.id = std::move(id);
    file.mimeType = mimeTypeForFileExtension(HermesContent::pathExtension(expanded));
    file.kind = BackendFile::Kind::file;
    if (file.mimeType.startsWith(QLatin1String("image/")))
        file.kind = BackendFile::Kind::image;
    file.name = name;
    if (!file.name)
        file.name = HermesContent::lastPathComponent(expanded);
    // A failed handle or a path outside the folders leaves this value, so the reply still lists
    // the file by name, without content.
    file.content = BackendFileContent::unavailable();
    if (const auto handle = co_await LocalAgentFile::makeHandle(expanded)) {
        const auto named = LocalAgentFile::decodeHandle(*handle);
        if (named && HermesMediaFolders::contains(folders, named->path))
            file.content = BackendFileContent::deferred(BackendFileHandle{*handle});
    }
    co_return file;
}

} // namespace

// `knownIDs` is taken by value: IDs added here suppress repeats within this reply but do not reach
// the caller's set.
QCoro::Task<HermesTUITurnSink::ResolvedReply> HermesTUITurnSink::resolveReplyMedia(QString text, QString sessionID,
                                                                                   QSet<QString> knownIDs,
                                                                                   QStringList mediaFolders)
{
    const HermesContent::Media media = HermesContent::extractMedia(text);
    const HermesContent::ImageReferences references = HermesContent::extractImageReferences(media.text);
    const QStringList paths = media.paths + references.paths;
    if (media.files.isEmpty() && paths.isEmpty()) {
        ResolvedReply plain;
        plain.text = references.text;
        co_return plain;
    }

    auto resolveFolders = [mediaFolders] { return HermesMediaFolders::resolved(mediaFolders); };
    const QStringList folders = co_await runDetached<QStringList>(std::move(resolveFolders));
    // The NUL marks where the session ID stops, so "s1" and "s12" give scopes of which neither
    // begins with the other.
    const QString scope = sessionID + QChar(0);
    QHash<QString, QString> localIDs;
    QList<BackendFile> found;
    for (const BackendFile &file : media.files) {
        const auto handle = file.content.handle();
        if (!handle) {
            if (!knownIDs.contains(file.id)) {
                knownIDs.insert(file.id);
                found.append(file);
            }
            continue;
        }
        const QString localID = LocalAgentFile::fileID(scope, handle->rawValue);
        // Recorded before the known-ID check, because a link to a file delivered earlier must
        // still be rewritten.
        localIDs.insert(file.id, localID);
        if (knownIDs.contains(localID))
            continue;
        knownIDs.insert(localID);
        const QString path = handle->rawValue;
        const std::optional<QString> name = file.name;
        BackendFile made = co_await localFile(path, localID, name, folders);
        found.append(made);
    }
    // A path already handled as a media file yields the same ID and is skipped here. These entries
    // have no name, so localFile uses the last path component.
    for (const QString &path : paths) {
        const QString localID = LocalAgentFile::fileID(scope, path);
        if (knownIDs.contains(localID))
            continue;
        knownIDs.insert(localID);
        const std::optional<QString> noName;
        BackendFile made = co_await localFile(path, localID, noName, folders);
        found.append(made);
    }
    ResolvedReply resolved;
    resolved.text = NembaFileMarkdown::replaceFileLinks(references.text, localIDs);
    resolved.files = found;
    co_return resolved;
}

} // namespace nemba
