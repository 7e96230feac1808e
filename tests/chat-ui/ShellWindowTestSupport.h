#pragma once

#include "ChatSidebarModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>

namespace nemba::test {

// The chat shell alone in a window, over a coordinator and a sidebar model,
// the way the main window places it. On failure the window is null and
// `error` says why.
inline std::unique_ptr<QQuickWindow> openShellWindow(QQmlEngine &engine, QObject *coordinator,
                                                     ChatSidebarModel *sidebar, QSize size, QString &error)
{
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Nemba.Ui\nimport Nemba.ChatUi\n"
                                     "Window { id: root; width: %1; height: %2; visible: true\n"
                                     "property QtObject coordinatorObject\n"
                                     "property ChatSidebarModel sidebarObject\n"
                                     "ChatShell { objectName: \"shell\"; anchors.fill: parent\n"
                                     "  coordinator: root.coordinatorObject; sidebarModel: root.sidebarObject } }")
                          .arg(size.width())
                          .arg(size.height())
                          .toUtf8(),
                      QUrl::fromLocalFile(QStringLiteral("/nemba-test/Shell.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
        {{QStringLiteral("coordinatorObject"), QVariant::fromValue(coordinator)},
         {QStringLiteral("sidebarObject"), QVariant::fromValue(sidebar)}})));
    if (!window)
        error = component.errorString();
    return window;
}

} // namespace nemba::test
