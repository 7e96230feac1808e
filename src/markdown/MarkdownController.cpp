/*
 * Connects a rendered document to its host's listener and loads the bytes of bundled images. While
 * listening, a task passes documents from a channel to the listener one after another, and
 * stopping closes the channel and cancels the task. User actions are forwarded straight to the
 * listener, outside that channel. Image lookup turns a source into something displayable and reads
 * files on a background thread.
 */
#include "MarkdownController.h"

#include "BackgroundWork.h"
#include "foundation/async/Cancellation.h"

#include <QFile>

namespace nemba {

namespace {

// Everything is taken by value, so the loop never touches the controller and can outlive it. The
// first document bypasses the channel, where a newer one could displace it before it was read. An
// empty next() ends the loop, and cancellation counts as a normal end too.
QCoro::Task<> listenerLoop(std::shared_ptr<MarkdownListener> listener, RenderableDocument first,
                           Channel<RenderableDocument> stream, CancellationToken token)
{
    try {
        co_await listener->documentDidUpdate(std::move(first));
        while (auto document = co_await stream.next(token))
            co_await listener->documentDidUpdate(std::move(*document));
    } catch (const CancellationError &) {
    }
}

// An empty file gives an empty array, so nullopt means only that the file could not be opened.
std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

MarkdownController::MarkdownController(std::shared_ptr<MarkdownListener> listener, QObject *parent)
    : QObject(parent)
    , m_listener(std::move(listener))
{
}

MarkdownController::~MarkdownController() = default;

void MarkdownController::startListening(const RenderableDocument &document)
{
    // Stopping first means a second call replaces the running loop. It also leaves the controller
    // idle when there is no listener.
    stopListening();
    if (!m_listener)
        return;
    auto stream = Channel<RenderableDocument>::keepNewest(1);
    m_continuation = stream;
    // The document is copied into the lambda because the parameter is only a reference. The
    // controller itself is not captured.
    m_listenerTask = startTask([listener = m_listener, document, stream](CancellationToken token) {
        return listenerLoop(listener, document, stream, token);
    });
}

void MarkdownController::stopListening()
{
    // Both members may be empty, so calling this while idle does nothing.
    if (m_continuation)
        m_continuation->finish();
    m_continuation.reset();
    if (m_listenerTask)
        m_listenerTask->cancel();
    m_listenerTask.reset();
}

void MarkdownController::setTextSelectionRequested(bool requested)
{
    m_textSelectionRequested = requested;
    Q_EMIT textSelectionRequestedChanged();
}

QCoro::Task<> MarkdownController::copyTable(QString rawMarkdown)
{
    // The local copy lives in the coroutine frame and keeps the listener alive across the await,
    // even if the controller is destroyed meanwhile. The four forwarding methods below depend on
    // the same pattern.
    if (auto listener = m_listener)
        co_await listener->didCopyTable(std::move(rawMarkdown));
}

QCoro::Task<> MarkdownController::downloadTable(QString rawMarkdown)
{
    if (auto listener = m_listener)
        co_await listener->didDownloadTable(std::move(rawMarkdown));
}

QCoro::Task<> MarkdownController::contextMenuItemShown(QString id, QString selectedText)
{
    if (auto listener = m_listener)
        co_await listener->didShowContextMenuItem(std::move(id), std::move(selectedText));
}

QCoro::Task<> MarkdownController::contextMenuItemSelected(QString id, QString selectedText)
{
    if (auto listener = m_listener)
        co_await listener->didSelectContextMenuItem(std::move(id), std::move(selectedText));
}

QCoro::Task<> MarkdownController::imageTapped(MarkdownImage image)
{
    if (auto listener = m_listener)
        co_await listener->didTapImage(std::move(image));
}

// The controller is used only before the first suspension, so it may disappear while the file is
// being read. A name "logo" with the extension "png" is looked up as ":/logo.png" first.
QCoro::Task<std::optional<QByteArray>> MarkdownController::resourceFileData(QString fileName, QString ext,
                                                                            QPointer<MarkdownController> controller)
{
    // The application's own resources are compiled in.
    QString path = QStringLiteral(":/") + fileName + QLatin1Char('.') + ext;
    if (!QFile::exists(path)) {
        // An empty path now stands for "not found". Only a local file URL from the listener fills
        // it again, so a remote URL ends in nullopt without a read.
        path.clear();
        if (controller && controller->m_listener) {
            const auto url = controller->m_listener->urlForResource(fileName, ext);
            if (url && url->isLocalFile())
                path = url->toLocalFile();
        }
    }
    if (path.isEmpty())
        co_return std::nullopt;
    auto reading = runInBackground<std::optional<QByteArray>>([path] { return readFile(path); });
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<MarkdownImage>> markdownImage(ImageData data, QPointer<MarkdownController> controller)
{
    if (!data.source)
        co_return std::nullopt;
    if (const auto *remote = std::get_if<ImageSourceRemote>(&*data.source))
        co_return MarkdownImage{*remote, data.alt};
    if (const auto *asset = std::get_if<ImageSourceAssetCatalog>(&*data.source))
        co_return MarkdownImage{*asset, data.alt};
    // std::get throws for any other alternative, so a further kind of source needs its own branch
    // above this line.
    const auto &bundled = std::get<ImageSourceBundledResource>(*data.source);
    const auto bytes = co_await MarkdownController::resourceFileData(bundled.fileName, bundled.ext, controller);
    if (!bytes)
        co_return std::nullopt;
    co_return MarkdownImage{MarkdownImage::BundledData{*bytes}, data.alt};
}

} // namespace nemba
