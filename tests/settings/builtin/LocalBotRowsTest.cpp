/*
 * Checks what a local bot's row says and how its folder is shown. The row's text is worked out
 * from the agent, its connection status, whether it is configured and an optional reason, so those
 * cases are plain tables. Revealing a folder is a D-Bus call with a fallback, so that test runs on
 * a private bus, first with no file manager present and then with a fake one.
 */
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
    // Same bot with its URL cleared. The empty URL decides before the status does: the first row
    // below reads "Starting…" although its status is connected.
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
    // A built-in bot that cannot start says why instead of starting for ever.
    const QString missing = QStringLiteral("Nemba's bot helper is missing.");
    EXPECT_EQ(localBotDetail(starting, K::unavailable, true, missing), missing);
    EXPECT_EQ(localBotDetail(starting, K::connecting, true, QString()), QStringLiteral("Starting\u2026"));
    // A running helper whose bot cannot answer says why too.
    const QString away = QStringLiteral("Ollama is not running at http://127.0.0.1:11434. Open Ollama on this computer, then try again.");
    EXPECT_EQ(localBotDetail(builtIn, K::offline, true, away), away);
    // A reason made only of spaces counts as none, so the row falls back to its usual text rather
    // than showing a blank line.
    EXPECT_EQ(localBotDetail(builtIn, K::offline, true, QStringLiteral(" ")), QStringLiteral("Not connected"));

    // A local agent whose child printed why it could not serve says so.
    const GatewayAgent omp{"m", "omp", "M", "", "", "", {}, {}};
    // With a reason of several lines the last one with text is shown: the "omp exited" line is
    // dropped and "No models available…" follows the colon. A single line is shown whole. While
    // still connecting, the reason is ignored, since nothing has failed yet.
    const struct
    {
        K status;
        const char *reason;
        const char *detail;
    } reasons[] = {
        {K::offline, "nemba:agent_unreachable: omp exited (code 1).\nNo models available. Create ~/.omp/agent/models.yml\n",
         "Could not connect via RPC: No models available. Create ~/.omp/agent/models.yml"},
        {K::offline, "omp exited (code 1) before serving.", "Could not connect via RPC: omp exited (code 1) before serving."},
        {K::offline, "", "Could not connect via RPC"},
        {K::connecting, "ignored", "Connecting via RPC\u2026"},
    };
    for (const auto &c : reasons) {
        EXPECT_EQ(localBotDetail(omp, c.status, true, QString::fromUtf8(c.reason)), QString::fromUtf8(c.detail))
            << c.reason;
    }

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
    // Records the URIs it is asked to show. The second argument is unused but has to stay, because
    // D-Bus matches a call to a slot by its argument types.
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

TEST(LocalBotRows, RevealsThroughTheFileManagerElseOpensTheFolder)
{
    // A private bus keeps the desktop's real file manager out of the test. The service and the
    // client have separate connections, so the call really crosses the bus.
    PrivateBus bus;
    QDBusConnection service = bus.connect(QStringLiteral("file-manager"));
    QDBusConnection client = bus.connect(QStringLiteral("app"));
    QList<QUrl> opened;
    const auto open = [&opened](const QUrl &url) { opened.append(url); };

    // Nobody answers yet: the folder opens.
    desktopFolderRevealer(open, client)(QStringLiteral("/tmp/bot/workspace"));
    // The fallback runs only after the call has come back with an error, so the result has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_THAT(opened, ElementsAre(QUrl::fromLocalFile("/tmp/bot/workspace")));

    FakeFileManager manager;
    // The object is registered before the service name is claimed, so the name never answers
    // without an object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    desktopFolderRevealer(open, client)(QStringLiteral("/tmp/bot/workspace"));
    ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }));
    EXPECT_THAT(manager.shown, ElementsAre("file:///tmp/bot/workspace"));
    // Still the one entry from the first half: when the file manager answers, the folder is not
    // opened as well.
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
} // namespace nemba::test

#include "LocalBotRowsTest.moc"
