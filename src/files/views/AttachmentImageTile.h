#pragma once

#include "FileReference.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/TaskHandle.h"

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

class AttachmentEnvironment;

// Where an attachment image becomes pixels. Decodes a bitmap of the file on
// disk sized to the tile's device pixels (off the UI thread), keeps it while
// the size stays within [limit, 2 × limit], decodes again 0.15 s after the
// size leaves that band, and otherwise tells the placeholders above it what
// to show (`face`). Starts no load: it follows the repository. SVG files are
// drawn from their own bytes only and, unlike photos, fit rather than fill.
class AttachmentImageTile : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // An item of the transcript's attachment list.
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    // The repository's version as the parent read it: a new value looks at the file again.
    Q_PROPERTY(qint64 fileVersion READ fileVersion WRITE setFileVersion NOTIFY fileVersionChanged)
    // The corner radius the bitmap is clipped to.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(Face face READ face NOTIFY faceChanged)
    // The pixel limit the tile asks for now, and the one its bitmap was decoded at (0: none).
    Q_PROPERTY(int pixelLimit READ pixelLimit NOTIFY pixelLimitChanged)
    Q_PROPERTY(int heldPixelLimit READ heldPixelLimit NOTIFY faceChanged)

public:
    enum class Face {
        Image,
        Loading,
        // "Couldn't load — tap to retry"
        Retry,
        // "Image unavailable"
        Unavailable,
        // "Couldn't load image"
        Unreadable,
    };
    Q_ENUM(Face)

    // The wait before a resized tile decodes again.
    static constexpr std::chrono::milliseconds resizeDelay{150};

    explicit AttachmentImageTile(QQuickItem *parent = nullptr);
    ~AttachmentImageTile() override;

    [[nodiscard]] QVariant attachment() const { return m_attachment; }
    void setAttachment(const QVariant &attachment);
    [[nodiscard]] qint64 fileVersion() const { return m_fileVersion; }
    void setFileVersion(qint64 version);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    [[nodiscard]] Face face() const { return m_face; }
    [[nodiscard]] int pixelLimit() const { return m_request ? m_request->pixelLimit : 0; }
    [[nodiscard]] int heldPixelLimit() const { return m_decoded ? m_decoded->pixelLimit : 0; }
    // How many decodes this tile started; for tests.
    [[nodiscard]] int decodeCount() const { return m_decodeCount; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void attachmentChanged();
    void fileVersionChanged();
    void radiusChanged();
    void faceChanged();
    void pixelLimitChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // The file identity a tile decodes for: the cached name of the original and
    // whether anything displayable is on disk.
    struct TileFile
    {
        QString key;
        bool isAvailable = false;
        friend bool operator==(const TileFile &, const TileFile &) = default;
    };
    struct DecodeRequest
    {
        TileFile file;
        int pixelLimit = 0;
        friend bool operator==(const DecodeRequest &, const DecodeRequest &) = default;
    };
    struct Decoded
    {
        QImage image;
        QString key;
        int pixelLimit = 0;
    };

    void evaluate();
    void updateFace();
    [[nodiscard]] bool isOnScreen() const;
    void restartTask();
    void stopTask();
    QCoro::Task<> runDecode(DecodeRequest request, CancellationToken token);
    QCoro::Task<std::optional<QImage>> decode(DecodeRequest request, CancellationToken token);

    AttachmentEnvironment &m_environment;
    QVariant m_attachment;
    std::optional<FileReference> m_reference;
    qint64 m_fileVersion = 0;
    qreal m_radius = 0;
    Face m_face = Face::Loading;
    std::optional<DecodeRequest> m_request;
    std::optional<Decoded> m_decoded;
    bool m_didRead = false;
    bool m_isSvg = false;
    std::optional<TaskHandle<>> m_task;
    bool m_taskRunning = false;
    int m_decodeCount = 0;
};

} // namespace nemba
