#pragma once

#include "ImageConfig.h"
#include "MarkdownContext.h"
#include "foundation/async/TaskHandle.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The picture of an image block, fitted into the item with its aspect ratio
// kept, and the state of its load. By source: a remote picture loads once,
// when the item is first shown, and the load aborts when the item goes; an
// asset loads from the compiled resources; a resource file loads again each
// time the item comes back on screen, keeping the picture shown meanwhile.
// No source, or a failed load (an asset excepted), is `failed`.
class BlockImagePicture : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    // An image renderable (a RenderableValue).
    Q_PROPERTY(QVariant block READ block WRITE setBlock NOTIFY blockChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY statusChanged)
    Q_PROPERTY(bool failed READ isFailed NOTIFY statusChanged)
    // The picture's size in pixels, a pixel a logical pixel; empty without one.
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY statusChanged)
    // The alt text, or "Image" when there is none.
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY blockChanged)

public:
    enum class Status { loading, ready, failed };

    explicit BlockImagePicture(QQuickItem *parent = nullptr);
    ~BlockImagePicture() override;

    [[nodiscard]] QVariant block() const { return m_block; }
    void setBlock(const QVariant &block);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);

    [[nodiscard]] const ImageData &data() const { return m_data; }
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] bool isLoading() const { return m_status == Status::loading; }
    [[nodiscard]] bool isFailed() const { return m_status == Status::failed; }
    [[nodiscard]] QSize pictureSize() const { return m_picture.size(); }
    [[nodiscard]] QString accessibleLabel() const;

    // Hands the image to the document's controller, which tells its listener;
    // nothing without a source, a readable image or a controller.
    Q_INVOKABLE void tap();

Q_SIGNALS:
    void blockChanged();
    void contextChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;

private:
    void checkShown();
    void appear();
    void finish(std::optional<QImage> picture);
    void setStatus(Status status);

    QVariant m_block;
    ImageData m_data;
    QPointer<MarkdownContext> m_context;
    Status m_status = Status::loading;
    QImage m_picture;
    bool m_pictureChanged = false;
    bool m_shown = false;
    bool m_started = false;
    // Counts source changes, so that a load for an earlier source is ignored.
    int m_generation = 0;
    std::optional<TaskHandle<>> m_load;
};

} // namespace nemba
