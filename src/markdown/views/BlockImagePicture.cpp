/*
 * Loads the picture of an image block and paints it as a scene graph node. A new block or a change
 * in visibility leads to appear(), which starts a task for the block's kind of source; the task
 * ends in finish(), which stores the picture, asks for a repaint and sets the status.
 * updatePaintNode() then turns the picture into a texture. The generation number ties a running
 * task to the source it was started for, and m_pictureChanged tells the paint step that its
 * texture is out of date.
 */
#include "BlockImagePicture.h"

#include "ImageLoader.h"
#include "LocalizedTexts.h"
#include "MarkdownController.h"
#include "MarkdownViewValues.h"

#include <QQuickWindow>
#include <QSGImageNode>

#include <variant>

namespace nemba {

BlockImagePicture::BlockImagePicture(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag Qt Quick does not call updatePaintNode().
    setFlag(ItemHasContents, true);
}

BlockImagePicture::~BlockImagePicture()
{
    // A remote transfer ends with the item.
    if (m_load)
        m_load->cancel();
}

void BlockImagePicture::setBlock(const QVariant &block)
{
    m_block = block;
    const auto value = block.value<RenderableValue>();
    const auto *image = value.renderable ? value.renderable->as<MarkdownRenderable::Image>() : nullptr;
    ImageData data = image ? image->data : ImageData{};
    if (data == m_data)
        return;
    // Compared before m_data is overwritten. An edit to the alt text alone still emits
    // blockChanged, but does not reach the reset below.
    const bool sameSource = data.source == m_data.source;
    m_data = std::move(data);
    Q_EMIT blockChanged();
    // A re-parse that keeps the source keeps the picture and its load.
    if (sameSource)
        return;
    // From here on, a task still running for the former source fails the generation check and its
    // result is dropped, even if cancelling comes too late to stop it.
    ++m_generation;
    if (m_load)
        m_load->cancel();
    m_load.reset();
    m_started = false;
    m_picture = QImage();
    m_pictureChanged = true;
    setStatus(Status::loading);
    update();
    if (m_shown)
        appear();
}

void BlockImagePicture::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    Q_EMIT contextChanged();
}

QString BlockImagePicture::accessibleLabel() const
{
    return m_data.alt.isEmpty() ? markdownText::image() : m_data.alt;
}

void BlockImagePicture::componentComplete()
{
    QQuickItem::componentComplete();
    checkShown();
}

void BlockImagePicture::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        checkShown();
}

void BlockImagePicture::checkShown()
{
    // All three conditions are needed: properties are set, the item is in a window, and it is
    // visible. Only the change from not shown to shown calls appear(), so repeated notifications
    // start nothing.
    const bool shown = isComponentComplete() && window() && isVisible();
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
        appear();
}

void BlockImagePicture::appear()
{
    if (!m_data.source) {
        setStatus(Status::failed);
        return;
    }
    const ImageData::Source source = *m_data.source;
    // Only resource files load again on every appearance.
    const bool once = !std::holds_alternative<ImageSourceBundledResource>(source);
    if (once && m_started)
        return;
    m_started = true;
    // A resource file that is read again keeps its picture and ready status meanwhile; after a
    // failure there is no picture, so the status goes back to loading.
    if (m_picture.isNull())
        setStatus(Status::loading);
    const QPointer<BlockImagePicture> self(this);
    const QPointer<MarkdownController> controller = m_context ? m_context->controller() : nullptr;
    const int generation = m_generation;
    m_load = startTask([self, source, controller, generation](CancellationToken token) -> QCoro::Task<> {
        std::optional<QImage> picture;
        if (const auto *remote = std::get_if<ImageSourceRemote>(&source)) {
            auto loading = ImageLoader::shared().loadRemote(remote->url, token);
            picture = co_await std::move(loading);
        } else if (const auto *asset = std::get_if<ImageSourceAssetCatalog>(&source)) {
            auto loading = ImageLoader::loadAsset(asset->name);
            picture = co_await std::move(loading);
            // A missing asset shows nothing, not the failure symbol.
            if (!picture)
                picture = QImage();
        } else {
            const auto &file = std::get<ImageSourceBundledResource>(source);
            auto reading = MarkdownController::resourceFileData(file.fileName, file.ext, controller);
            const std::optional<QByteArray> bytes = co_await std::move(reading);
            if (bytes) {
                auto decoding = ImageLoader::decode(*bytes);
                picture = co_await std::move(decoding);
            }
        }
        // The item may have been destroyed during the wait, or given another source: a load
        // started at generation 3 is ignored once setBlock() has moved on to 4.
        if (self && self->m_generation == generation)
            self->finish(std::move(picture));
    });
}

void BlockImagePicture::finish(std::optional<QImage> picture)
{
    m_picture = picture.value_or(QImage());
    m_pictureChanged = true;
    update();
    // On a reload from ready to ready, setStatus() returns early, yet pictureSize notifies through
    // statusChanged, so the signal is sent here.
    if (m_status != Status::loading)
        Q_EMIT statusChanged(); // the picture may have changed in place
    // A null image inside a filled optional, as for a missing asset, counts as ready; only an
    // empty optional is a failure.
    setStatus(picture ? Status::ready : Status::failed);
}

void BlockImagePicture::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void BlockImagePicture::tap()
{
    if (!m_data.source)
        return;
    // The task takes copies of the data and a guarded controller pointer rather than this item, so
    // it can finish after the item is gone.
    const QPointer<MarkdownController> controller = m_context ? m_context->controller() : nullptr;
    (void)startTask([data = m_data, controller](CancellationToken) -> QCoro::Task<> {
        auto converting = markdownImage(data, controller);
        const std::optional<MarkdownImage> image = co_await std::move(converting);
        // The controller is checked after the wait because it may have been destroyed while the
        // image was converted.
        if (!image || !controller)
            co_return;
        auto telling = controller->imageTapped(*image);
        co_await std::move(telling);
    });
}

// Qt calls this while the GUI thread is blocked for synchronisation, which is why the members are
// read without a lock.
QSGNode *BlockImagePicture::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    // Returning null after deleting the node takes the picture off the screen; a later call builds
    // a new node.
    if (m_picture.isNull() || width() <= 0 || height() <= 0 || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node owns its texture, so replacing the texture or deleting the node also frees it.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, so one must be made even if the picture itself is
        // unchanged.
        m_pictureChanged = true;
    }
    if (m_pictureChanged) {
        node->setTexture(window()->createTextureFromImage(m_picture));
        m_pictureChanged = false;
    }
    // Fitted with its own aspect ratio, centred.
    const QSizeF size = QSizeF(m_picture.size()).scaled(boundingRect().size(), Qt::KeepAspectRatio);
    // A 400x200 picture in a 200x200 item is scaled to 200x100 and placed at x = 0, y = 50.
    node->setRect(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    return node;
}

} // namespace nemba
