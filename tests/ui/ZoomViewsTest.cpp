#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

// Views whose sizes must follow the zoom while they are shown, not only the
// zoom they were made at.
class ZoomViewsTest : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    Theme &theme = host.theme;
    std::unique_ptr<QQuickWindow> window;

    void load(const QByteArray &body)
    {
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport QtQuick.Layouts\nimport Nemba.Ui\n"
                          "Window { id: root; width: 600; height: 400; visible: true\n" + body + "\n}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/ZoomView.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        test::pumpEvents();
    }

    QQuickItem *find(const char *name) { return window->findChild<QQuickItem *>(QLatin1String(name)); }
};

// The bot icon in a row's layout (as in the settings rows): zoomed in twice
// while shown, it takes the new size, as one made at that zoom does.
TEST_F(ZoomViewsTest, TheBotIconInALayoutFollowsALiveZoom)
{
    load(R"(
        RowLayout {
            BotAvatarIcon { objectName: "icon"; size: 18 }
            Text { text: "Connect a bot" }
        }
        BotAvatarIcon { objectName: "free"; y: 100; size: 18 })");
    QQuickItem *icon = find("icon");
    QQuickItem *free = find("free");
    ASSERT_TRUE(icon && free);
    EXPECT_DOUBLE_EQ(icon->width(), 18 * theme.scale());
    theme.zoomIn();
    theme.zoomIn();
    test::pumpEvents();
    ASSERT_GT(theme.scale(), 1.2);
    // A layout that has placed its items again since has put them on whole
    // pixels; the icon's own size is exact.
    for (QQuickItem *item : {icon, free}) {
        const double slack = item == icon ? 1.0 : 0.0;
        EXPECT_NEAR(item->width(), 18 * theme.scale(), slack) << item->objectName().toStdString();
        EXPECT_NEAR(item->height(), 18 * theme.scale(), slack) << item->objectName().toStdString();
    }
}

} // namespace
} // namespace nemba
