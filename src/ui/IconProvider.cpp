/*
 * Draws a named SVG from the resources into an image and, if the id has a second part, recolours
 * it. The name is checked and turned into a path first; an unknown one is logged and answered with
 * a null image.
 */
#include "IconProvider.h"

#include "UiLog.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace nemba {

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QString IconProvider::resourcePath(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return {};
    const QString path = QStringLiteral(":/nemba/icons/%1.svg").arg(name);
    return QFile::exists(path) ? path : QString();
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    const QString tint = id.section(QLatin1Char('/'), 1, 1);
    const QString path = resourcePath(name);
    if (path.isEmpty()) {
        logWarning(QStringLiteral("No icon named %1").arg(name), lcUi());
        return {};
    }
    QSvgRenderer renderer(path);
    // A request with a zero or negative width or height falls back to the SVG's own size.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : renderer.defaultSize();
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show around the symbol.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // An id ending in "/ff0000" gives "#ff0000"; a tint that does not parse leaves the SVG's own
    // colours.
    const QColor color(QLatin1Char('#') + tint);
    if (!tint.isEmpty() && color.isValid()) {
        // Keep the symbol's shape and alpha, take the colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    painter.end();
    if (size)
        *size = target;
    return image;
}

} // namespace nemba
