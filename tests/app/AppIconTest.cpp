/*
 * Checks which picture appIcon::icon() gives when the icon theme has one under the app's name and
 * when it does not. Each row writes a throwaway hicolor theme, points Qt's process-wide theme
 * settings at it and tells the two pictures apart by their centre pixel.
 */
#include "AppIcon.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// The search paths and theme of the process, put back after each case.
class AppIconTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        QIcon::setThemeSearchPaths(m_searchPaths);
        QIcon::setThemeName(m_themeName);
    }

    // A hicolor theme in `root` holding a 48 px picture named `name`.
    static void writeTheme(const QString &root, const QString &name)
    {
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("hicolor/48x48/apps")));
        QFile index(root + QStringLiteral("/hicolor/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        // Qt looks for pictures only in the directories the index lists, so this path must match
        // the folder made above.
        index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
        // Closing flushes the index to disk before any lookup reads it.
        index.close();
        QImage picture(48, 48, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(root + QStringLiteral("/hicolor/48x48/apps/") + name + QStringLiteral(".png")));
    }

private:
    // Read as the fixture is constructed, before the test body changes either setting.
    QStringList m_searchPaths = QIcon::themeSearchPaths();
    QString m_themeName = QIcon::themeName();
};

TEST_F(AppIconTest, TheThemeCopyWinsAndTheBuiltInOneStandsInWithoutIt)
{
    const struct
    {
        const char *label;
        bool installed;
    } rows[] = {{"installed in the theme", true}, {"not installed", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        QTemporaryDir icons;
        ASSERT_TRUE(icons.isValid());
        // The second row still has a valid theme with a picture in it, so only the name differs.
        writeTheme(icons.path(), row.installed ? appIcon::themeName() : QStringLiteral("some-other-app"));
        QIcon::setThemeSearchPaths({icons.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));

        const QIcon icon = appIcon::icon();
        ASSERT_FALSE(icon.isNull());
        const QImage drawn = icon.pixmap(48, 48).toImage();
        ASSERT_FALSE(drawn.isNull());
        // The theme's picture is plain red; the built-in drawing is not.
        EXPECT_EQ(drawn.pixelColor(24, 24) == QColor(Qt::red), row.installed);
    }
}

} // namespace
} // namespace nemba::test
