/*
 * Turns a pairing code into a black-on-white QR bitmap, and paints such a bitmap scaled to the
 * size of its item.
 */
#include "PairingQRImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace nemba {

namespace {

constexpr int moduleScale = 8;
constexpr int marginModules = 1;

} // namespace

std::optional<QImage> pairingQRImage(const QString &code)
{
    const QByteArray bytes = code.toUtf8();
    // The deleter frees the code on each way out, and a null from the encoder becomes nullopt
    // below.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!qr || qr->width <= 0)
        return std::nullopt;
    // The margin is on both sides: a code 21 modules wide gives 21 + 2 = 23, so an image of 184 by
    // 184 pixels whose first module starts at pixel 8, 8.
    const int modules = qr->width + 2 * marginModules;
    QImage image(modules * moduleScale, modules * moduleScale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < qr->width; ++y) {
        for (int x = 0; x < qr->width; ++x) {
            // The low bit of each module is its colour: 1 is dark.
            if (qr->data[y * qr->width + x] & 1)
                painter.fillRect((x + marginModules) * moduleScale, (y + marginModules) * moduleScale, moduleScale,
                                 moduleScale, Qt::black);
        }
    }
    return image;
}

PairingQRView::PairingQRView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void PairingQRView::setImage(const QImage &image)
{
    if (image == m_image)
        return;
    m_image = image;
    Q_EMIT imageChanged();
    update();
}

void PairingQRView::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    // Smoothing would blend neighbouring modules into grey when the image is scaled.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(boundingRect(), m_image);
}

} // namespace nemba
