#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The QR code of a pairing code: error correction M, 8 pixels per module,
// black on white with a one-module margin. None when the code cannot be encoded.
[[nodiscard]] std::optional<QImage> pairingQRImage(const QString &code);

// Draws a QR image stretched to the item's size with sharp module edges.
class PairingQRView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit PairingQRView(QQuickItem *parent = nullptr);

    [[nodiscard]] const QImage &image() const { return m_image; }
    void setImage(const QImage &image);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage m_image;
};

} // namespace nemba
