#include "LocalBotRows.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nemba::test {
namespace {

using K = BackendConnectionStatus::Kind;
using ::testing::ElementsAre;

TEST(LocalBotRows, DetailAndDotFollowStatusAndConfiguration)
{
    const GatewayAgent builtIn{"n", "nemba", "N", "http://127.0.0.1:4100", "", "", {}, QStringLiteral("nemba")};
    GatewayAgent starting = builtIn;
    starting.url.clear();
    const GatewayAgent hermes{"h", "hermes", "H", "", "", "", {}, {}};
    const GatewayAgent ipv6{"o", "openclaw", "O", "ws://[::1]:18789", "", "", QStringLiteral("main"), {}};
    const GatewayAgent noPort{"p", "openclaw", "P", "gateway.local", "", "", QStringLiteral("  "), {}};
    const struct
    {
        GatewayAgent agent;
        K status;
        bool configured;
        const char *detail;
    } cases[] = {
        {starting, K::connected, true, "Starting\u2026"},
        {builtIn, K::connected, true, "Connected"},
        {builtIn, K::connecting, true, "Connecting\u2026"},
        {builtIn, K::notConfigured, false, "Not connected"},
        {hermes, K::connecting, true, "Connecting via TUI\u2026"},
        {hermes, K::notConfigured, false, "Could not connect via TUI"},
        {ipv6, K::connected, true, "Connected via [::1]:18789 \u00B7 main"},
        {ipv6, K::notConfigured, true, "Needs an API key \u00B7 [::1]:18789 \u00B7 main"},
        {ipv6, K::notConfigured, false, "Could not connect via [::1]:18789 \u00B7 main"},
        {noPort, K::offline, true, "Could not connect via gateway.local"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localBotDetail(c.agent, c.status, c.configured), QString::fromUtf8(c.detail)) << c.detail;

    EXPECT_EQ(localBotDot(K::connected), QStringLiteral("none"));
    EXPECT_EQ(localBotDot(K::notConfigured), QStringLiteral("secondary"));
    EXPECT_EQ(localBotDot(K::unavailable), QStringLiteral("orange"));
}

// The desktop's file manager as far as revealing goes.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

TEST(LocalBotRows, RevealsThroughTheFileManagerElseOpensTheFolder)
{
    PrivateBus bus;
    QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
    QDBusConnection client = bus.connect(QStringLiteral("app"));
    QList<QUrl> opened;
    const auto open = [&opened](const QUrl &url) { opened.append(url); };

    // Nobody answers yet: the folder opens.
    desktopFolderRevealer(open, client)(QStringLiteral("/tmp/bot/workspace"));
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile("/tmp/bot/workspace")));

    FakeFileManager manager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    desktopFolderRevealer(open, client)(QStringLiteral("/tmp/bot/workspace"));
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_THAT(manager.shown, ElementsAre("file:///tmp/bot/workspace"));
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
} // namespace nemba::test

#include "LocalBotRowsTest.moc"
