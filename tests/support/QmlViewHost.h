#pragma once

#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "Theme.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

namespace nemba::test {

// What a view test needs to load our QML offscreen: a Theme over in-memory
// defaults, provided to the views, and an engine that finds our modules and
// icons. The software renderer lets the windows be grabbed.
// Once per run: Qt takes the renderer only before its first window, and
// warns at every later request.
inline void useSoftwareRenderer()
{
    static const bool chosen = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)chosen;
}

struct QmlViewHost
{
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme{*defaults, desktop};
    QQmlEngine engine;

    QmlViewHost()
    {
        useSoftwareRenderer();
        Theme::provide(&theme);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
    }

    QmlViewHost(const QmlViewHost &) = delete;
    QmlViewHost &operator=(const QmlViewHost &) = delete;
};

// Grabs the window; the image is kept as NAME.png in NEMBA_SHOTS when that is set.
inline QImage saveShot(QQuickWindow &window, const QString &name)
{
    const QImage image = window.grabWindow();
    const QByteArray folder = qgetenv("NEMBA_SHOTS");
    if (!folder.isEmpty() && !image.isNull())
        image.save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
    return image;
}

} // namespace nemba::test
