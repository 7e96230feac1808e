#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

// A title of several lines (a draft's first words and the lines after them)
// shows its first line whole with an ellipsis after it, at 1 and zoomed in:
// the bar has the room, so the first line is never cut to make the ellipsis fit.
TEST(ChatTitleBarLinesTest, AManyLineTitleShowsItsFirstLineWhole)
{
    test::QmlViewHost host;
    for (const int steps : {0, 2}) {
        SCOPED_TRACE(steps);
        for (int i = 0; i < steps; ++i)
            host.theme.zoomIn();
        test::pumpEvents();
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.ChatUi\n"
                          "Window { width: 800; height: 200; visible: true\n"
                          "  ChatTitleBar { width: 800; title: \"Plans for the week\\nline 2\\nline 3\" } }",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/TitleBar.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        (void)window->grabWindow();
        auto *title = window->findChild<QQuickItem *>(QStringLiteral("chatTitle"));
        ASSERT_TRUE(title);
        const QFontMetricsF metrics(title->property("font").value<QFont>());
        const double needed = metrics.horizontalAdvance(QStringLiteral("Plans for the week\u2026"));
        EXPECT_GE(title->width() + 0.5, needed) << "the first line is cut to fit its ellipsis";
        EXPECT_LT(title->width(), window->width() / 2.0) << "no wider than it needs";
    }
}

} // namespace
} // namespace nemba
