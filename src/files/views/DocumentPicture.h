#pragma once

#include "FileReference.h"
#include "foundation/async/TaskHandle.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// A picture of a file: a document's first page, a video's frame, an image,
// made on the spot (PDFs and videos by the thumbnail program) at 1.5 times
// the item's size and kept only here. Drawn filling the item, top aligned,
// clipped to `radius`. Until there is one (`hasPage`) the badge above it
// shows; `didRead` says the latest attempt has ended.
class DocumentPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(qint64 fileVersion READ fileVersion WRITE setFileVersion NOTIFY attachmentChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY attachmentChanged)
    Q_PROPERTY(bool hasPage READ hasPage NOTIFY stateChanged)
    Q_PROPERTY(bool didRead READ didRead NOTIFY stateChanged)

public:
    explicit DocumentPicture(QQuickItem *parent = nullptr);
    ~DocumentPicture() override;

    [[nodiscard]] QVariant attachment() const { return m_attachment; }
    void setAttachment(const QVariant &attachment);
    [[nodiscard]] qint64 fileVersion() const { return m_fileVersion; }
    void setFileVersion(qint64 version);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] bool hasPage() const { return m_page && m_page->key == m_key; }
    [[nodiscard]] bool didRead() const { return m_didRead; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void attachmentChanged();
    void stateChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    struct Request
    {
        QString key;
        bool isAvailable = false;
        QSizeF size;
        qreal scale = 1;
        friend bool operator==(const Request &, const Request &) = default;
    };
    struct Page
    {
        QImage image;
        QString key;
    };

    void evaluate();
    QCoro::Task<> run(Request request, CancellationToken token);

    QVariant m_attachment;
    std::optional<FileReference> m_reference;
    qint64 m_fileVersion = 0;
    qreal m_radius = 0;
    QString m_key;
    std::optional<Request> m_request;
    std::optional<Page> m_page;
    bool m_didRead = false;
    std::optional<TaskHandle<>> m_task;
};

// A file shown in the preview window, decoded for the window's size: images
// (SVG drawn from its own bytes), PDFs' first page and videos' frame large.
// Other files have no picture (`kind` "file").
class PreviewPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    explicit PreviewPicture(QQuickItem *parent = nullptr);
    ~PreviewPicture() override;

    [[nodiscard]] QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    [[nodiscard]] QString kind() const { return m_kind; }
    [[nodiscard]] bool loaded() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void loadedChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void reload();
    QCoro::Task<> run(QString path, QString kind, int limit, CancellationToken token);

    QUrl m_source;
    QString m_kind = QStringLiteral("file");
    int m_limit = 0;
    QImage m_image;
    std::optional<TaskHandle<>> m_task;
};

} // namespace nemba
