/*
 * Turns message input into text and attachments, stores uploads, serves downloads and prepares
 * reply text whose images point at stored files. A download asks the store's cache first; on a
 * miss it joins or starts a flight in m_downloadTasks, which fetches the original from a back end
 * or a URL, stores it and, when asked, derives the preview. Since the service or its store can be
 * destroyed while a coroutine waits, several methods hold a QPointer and throw CancellationError
 * once it is null.
 */
#include "NembaResponsesService.h"

#include "NembaFileMarkdown.h"
#include "RemoteAttachment.h"
#include "ResponsesTransportError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"

#include <QPointer>

#include <QSet>
#include <QUuid>

namespace nemba {

namespace {

// The "content" parts of each message item, in order.
template<typename Visit>
void forEachMessagePart(const QList<ResponseInputItem> &items, Visit visit)
{
    // The visitor gets a message's whole list of parts in one call, which lets inputText build one
    // line per message. Items of another type, or whose content is not an array, are passed over
    // without an error.
    for (const ResponseInputItem &item : items) {
        if (item.type != QLatin1String("message"))
            continue;
        const std::optional<QList<JSONValue>> content = item.fields.value(QStringLiteral("content")).arrayValue();
        if (!content)
            continue;
        visit(*content);
    }
}

} // namespace

// Text parts of one message are joined with nothing between them, and messages with a line break:
// parts "a" and "b" followed by a second message "c" give "ab\nc".
QString NembaResponsesService::inputText(const QList<ResponseInputItem> &items)
{
    QStringList lines;
    forEachMessagePart(items, [&](const QList<JSONValue> &parts) {
        QString line;
        for (const JSONValue &part : parts) {
            const std::optional<QMap<QString, JSONValue>> object = part.objectValue();
            if (!object || object->value(QStringLiteral("type")).stringValue() != QStringLiteral("input_text"))
                continue;
            if (const std::optional<QString> text = object->value(QStringLiteral("text")).stringValue())
                line += *text;
        }
        // Appended even when the message held no text, so such a message leaves an empty line in
        // the result.
        lines.append(line);
    });
    return lines.join(u'\n');
}

// The IDs are gathered first and then read one after another, so the attachments keep the order of
// the input. A part counts as soon as it has a string file_id, whatever its type, and an ID named
// twice is read twice.
QCoro::Task<QList<BackendAttachment>> NembaResponsesService::inputAttachments(QList<ResponseInputItem> items,
                                                                              QString agentID, QString ownerID)
{
    QStringList fileIDs;
    forEachMessagePart(items, [&](const QList<JSONValue> &parts) {
        for (const JSONValue &part : parts) {
            const std::optional<QMap<QString, JSONValue>> object = part.objectValue();
            if (!object)
                continue;
            if (const std::optional<QString> fileID = object->value(QStringLiteral("file_id")).stringValue())
                fileIDs.append(*fileID);
        }
    });
    const QPointer<NembaFileStore> files(m_files);
    QList<BackendAttachment> attachments;
    for (const QString &fileID : std::as_const(fileIDs)) {
        // Checked before each read, because the store may have been destroyed during the previous
        // one.
        if (!files)
            throw CancellationError();
        QCoro::Task<BackendAttachment> reading = files->attachment(fileID, agentID, ownerID);
        attachments.append(co_await std::move(reading));
    }
    co_return attachments;
}

QCoro::Task<NembaFile> NembaResponsesService::uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                         QString agentID, QString ownerID)
{
    // A new random ID for each upload, so sending the same bytes twice passes two different IDs to
    // the store.
    const QString fileID = QStringLiteral("file_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QCoro::Task<NembaFile> storing = m_files->store(std::move(data), std::move(fileName), std::move(mimeType),
                                                    std::move(agentID), std::move(ownerID), fileID);
    co_return co_await std::move(storing);
}

QCoro::Task<QByteArray> NembaResponsesService::downloadFile(QString fileID, FileRepresentation representation,
                                                            QString agentID, QString ownerID)
{
    const QPointer<NembaResponsesService> self(this);
    QCoro::Task<std::optional<QByteArray>> reading = m_files->cachedData(fileID, representation, agentID, ownerID);
    // Tests whether the store had an entry, not whether it has content: a cached file of zero
    // bytes is still a hit.
    if (std::optional<QByteArray> cached = co_await std::move(reading))
        co_return *cached;
    if (!self)
        throw CancellationError();
    const DownloadKey key{ownerID, agentID, fileID, representation};
    co_return co_await self->sharedDownload(key);
}

// The first caller for a key starts the flight and registers it; callers that come while it runs
// wait for the same flight and get the same bytes or the same exception.
QCoro::Task<QByteArray> NembaResponsesService::sharedDownload(DownloadKey key)
{
    if (const std::shared_ptr<DownloadFlight> flight = m_downloadTasks.value(key))
        co_return co_await flight->result();
    const auto flight = std::make_shared<DownloadFlight>(
        startTask([service = QPointer(this), key](CancellationToken) -> QCoro::Task<QByteArray> {
            if (!service)
                throw ResponsesTransportError(QStringLiteral("nemba:file_not_found"),
                                              QStringLiteral("The file is not available."));
            co_return co_await service->runDownload(key);
        }));
    // No co_await of this coroutine stands between the lookup above and this insert, so two
    // callers on one thread cannot both miss and start a flight each.
    m_downloadTasks.insert(key, flight);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    // The exception is held back until the flight is out of the table. Otherwise a failed flight
    // would stay there and later callers would get its old error instead of a new attempt.
    try {
        bytes = co_await flight->result();
    } catch (...) {
        failure = std::current_exception();
    }
    // Compares the flight itself, so that an entry another caller has since put under the same key
    // is left alone.
    if (m_downloadTasks.value(key) == flight)
        m_downloadTasks.remove(key);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*bytes);
}

// An original is fetched directly. A preview is made from the original, which comes from the cache
// or, failing that, from a download of its own.
QCoro::Task<QByteArray> NembaResponsesService::runDownload(DownloadKey key)
{
    if (key.representation == FileRepresentation::original)
        co_return co_await fetchOriginal(key.fileID, key.agentID, key.ownerID);
    const QPointer<NembaResponsesService> self(this);
    QCoro::Task<std::optional<QByteArray>> reading
        = m_files->cachedData(key.fileID, FileRepresentation::original, key.agentID, key.ownerID);
    std::optional<QByteArray> original = co_await std::move(reading);
    if (!self)
        throw CancellationError();
    if (!original) {
        // Going through sharedDownload lets a preview and a plain download of the same file share
        // one fetch. The changed representation makes this a different key, so the preview's
        // flight does not end up waiting for itself.
        DownloadKey originalKey = key;
        originalKey.representation = FileRepresentation::original;
        original = co_await self->sharedDownload(originalKey);
        if (!self)
            throw CancellationError();
    }
    QCoro::Task<QByteArray> previewing = self->m_files->makePreview(key.fileID, key.agentID, key.ownerID, *original);
    co_return co_await std::move(previewing);
}

// The source is either a handle the back end can load or a URL. Errors from the back end reach the
// caller unchanged, while a failed URL download becomes nemba:file_not_found.
QCoro::Task<QByteArray> NembaResponsesService::fetchOriginal(QString fileID, QString agentID, QString ownerID)
{
    const QPointer<NembaResponsesService> self(this);
    QCoro::Task<NembaFileStore::Source> finding = m_files->source(fileID, agentID, ownerID);
    const NembaFileStore::Source source = co_await std::move(finding);
    if (!self)
        throw CancellationError();
    QByteArray bytes;
    if (const auto *handle = std::get_if<BackendFileHandle>(&source.content)) {
        const std::shared_ptr<AgentBackend> backend = co_await backendFor(source.agentID);
        QCoro::Task<QByteArray> loading = backend->loadFile(*handle, source.sessionID);
        bytes = co_await std::move(loading);
    } else {
        // Tells a failed download from one that succeeded with zero bytes, which a test for empty
        // bytes would confuse.
        bool fetched = false;
        try {
            QCoro::Task<QByteArray> downloading
                = downloadRemoteAttachment(std::get<QUrl>(source.content), source.mimeType);
            bytes = co_await std::move(downloading);
            fetched = true;
        } catch (const std::exception &) {
            // Whatever went wrong, the caller only learns that the file cannot be had.
        }
        if (!fetched)
            throw ResponsesTransportError(QStringLiteral("nemba:file_not_found"),
                                          QStringLiteral("The file is not available."));
    }
    if (!self)
        throw CancellationError();
    // The store takes the bytes before they are returned, so a later download can find them in the
    // cache. If storing throws, the caller gets that exception and not the bytes.
    QCoro::Task<> keeping = self->m_files->storeLoaded(bytes, fileID, agentID, ownerID);
    co_await std::move(keeping);
    co_return bytes;
}

// Keeps an image only if its link names a file on record for this agent and owner; other images,
// ordinary web links included, are cut from the text. Files that stay are returned beside the
// text.
QCoro::Task<PublishedReply> NembaResponsesService::publishReplyFiles(QString text, QString agentID, QString ownerID)
{
    PublishedReply published{text, {}};
    const QList<NembaFileMarkdown::Image> images = NembaFileMarkdown::images(text);
    QList<NembaFileMarkdown::Range> dropped;
    QSet<QString> seen;
    const QPointer<NembaFileStore> files(m_files);
    for (const NembaFileMarkdown::Image &image : images) {
        const std::optional<QString> fileID = NembaFileMarkdown::fileLinkID(image.source);
        std::optional<NembaFile> file;
        if (fileID) {
            if (!files)
                throw CancellationError();
            QCoro::Task<std::optional<NembaFile>> finding = files->fileRecord(*fileID, agentID, ownerID);
            file = co_await std::move(finding);
        }
        // Also true when the link held no file ID, so below this point fileID is known to have a
        // value.
        if (!file) {
            dropped.append(image.range);
            continue;
        }
        // An image used twice stays twice in the text, but its file is listed once.
        if (!seen.contains(*fileID)) {
            seen.insert(*fileID);
            published.files.append(*file);
        }
    }
    // From the last to the first, so the earlier ranges stay valid.
    for (auto it = dropped.crbegin(); it != dropped.crend(); ++it)
        published.text.remove(it->location, it->length);
    co_return published;
}

} // namespace nemba
