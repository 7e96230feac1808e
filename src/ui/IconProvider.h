#pragma once

#include <QQuickImageProvider>

namespace nemba {

// Symbols by name, tinted when drawn: "image://icon/<name>" or
// "image://icon/<name>/<rrggbb>". Each name is one SVG among the module's resources.
class IconProvider : public QQuickImageProvider
{
public:
    static inline const QString providerId = QStringLiteral("icon");

    IconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The resource path of a symbol's SVG; empty for an unknown name or one
    // that would leave the icon folder.
    [[nodiscard]] static QString resourcePath(const QString &name);
};

} // namespace nemba
