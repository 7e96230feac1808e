/*
 * Checks how often a window may draw and which scene graph draws it. FramePacer stands between a
 * window and its update requests: one that comes too soon is held and delivered once when the
 * refresh is due. The sceneGraph functions judge a renderer by its name, combine an environment
 * variable with a stored setting, and end a started probe process when that setting already
 * decides. Pacing runs on a manual clock, while the probe test starts a real child process.
 */
#include "FramePacer.h"
#include "SceneGraphChoice.h"

#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace nemba {
namespace {

using namespace std::chrono_literals;

// Counts the update requests that reach it, and when.
class CountingWindow : public QWindow
{
public:
    explicit CountingWindow(Clock &clock)
        : m_clock(clock)
    {
    }
    std::vector<Instant> frames;

protected:
    // A request the pacer holds back does not get this far, so frames lists what was let through.
    // The event still goes on to QWindow for its usual handling.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            frames.push_back(m_clock.now());
        return QWindow::event(event);
    }

private:
    Clock &m_clock;
};

void askForFrame(QWindow &window)
{
    // Sent directly rather than through requestUpdate(), so it is handled before the call returns
    // and the platform's own timing stays out of the test.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &request);
}

TEST(FramePacerTest, RequestsWithinARefreshComeOnceWhenItIsDue)
{
    ManualClock clock;
    CountingWindow window(clock);
    FramePacer pacer(window, 16ms, clock);
    const Instant start = clock.now();

    // A request after none passes at once; the next ones wait for the refresh, as one.
    askForFrame(window);
    clock.advance(2ms);
    askForFrame(window);
    clock.advance(5ms);
    askForFrame(window);
    ASSERT_EQ(window.frames.size(), 1U);
    // 2 + 5 + 9 = 16 ms after the first frame: the requests at 2 and 7 ms come out as one.
    clock.advance(9ms);
    ASSERT_EQ(window.frames.size(), 2U);
    EXPECT_EQ(window.frames[1] - start, 16ms);
    clock.advance(100ms);
    EXPECT_EQ(window.frames.size(), 2U);

    // A window asking without a pause draws one frame a refresh.
    for (int i = 0; i < 100; ++i) {
        askForFrame(window);
        clock.advance(1ms);
    }
    // frames[2] opens this run and passes at once after the 100 ms pause, so gaps are compared
    // from index 3 on.
    for (size_t i = 3; i < window.frames.size(); ++i)
        EXPECT_GE(window.frames[i] - window.frames[i - 1], 16ms) << i;
    // One request passes at once and one follows every 16 ms, so 100 ms hold seven frames, at 0,
    // 16, 32, 48, 64, 80 and 96 ms; the bounds also accept six.
    EXPECT_GE(window.frames.size(), 2U + 6U);
    EXPECT_LE(window.frames.size(), 2U + 7U);

    // After a quiet while a request passes at once again.
    clock.advance(1s);
    const size_t before = window.frames.size();
    askForFrame(window);
    EXPECT_EQ(window.frames.size(), before + 1);
}

TEST(FramePacerTest, WithoutVsyncNoMoreThanSixtyFramesASecond)
{
    QWindow window;
    const Duration withoutVsync = FramePacer::intervalFor(window, true);
    // 1000 / 60 is about 16.7 ms, the interval when there is no vsync to wait for.
    EXPECT_GE(withoutVsync, 16ms);
    EXPECT_LT(withoutVsync, 17ms);
    EXPECT_LE(FramePacer::intervalFor(window, false), withoutVsync);
}

TEST(SceneGraphChoiceTest, TellsRasterisersOnTheProcessorFromGpus)
{
    struct Case
    {
        const char *renderer;
        bool software;
    };
    // LLVM in the name proves nothing: the Radeon name mentions it and is a GPU, while llvmpipe is
    // not. SwiftShader counts as software even inside ANGLE's name, and an empty name does not.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"SWR", true},
        {"SWR (LLVM 11.0.0, 256 bits)", true},
        {"GDI Generic", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Intel(R) Xe Graphics)", false},
        {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)))", true},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sceneGraph::isSoftwareRenderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

TEST(SceneGraphChoiceTest, TheEnvironmentWinsOverTheSetting)
{
    const auto defaults = UserDefaults::inMemory();
    qunsetenv(sceneGraph::environmentVariable);
    EXPECT_EQ(sceneGraph::asked(*defaults), sceneGraph::Choice::automatic);
    defaults->set(sceneGraph::settingKey, QStringLiteral("OpenGL"));
    EXPECT_EQ(sceneGraph::asked(*defaults), sceneGraph::Choice::openGL);
    // Spaces around the value are ignored, and the variable beats the stored OpenGL.
    qputenv(sceneGraph::environmentVariable, " software ");
    EXPECT_EQ(sceneGraph::asked(*defaults), sceneGraph::Choice::software);
    // Anything it does not know leaves the setting's choice.
    qputenv(sceneGraph::environmentVariable, "vulkan");
    EXPECT_EQ(sceneGraph::asked(*defaults), sceneGraph::Choice::openGL);
    qunsetenv(sceneGraph::environmentVariable);
}

// A setting that decides leaves nothing of the probe started beside the
// start-up: its child (here one that never answers, as a driver that hangs)
// is ended at once, not left running for the whole run.
TEST(SceneGraphChoiceTest, ASettingThatDecidesEndsTheProbe)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString program = dir.filePath(QStringLiteral("probe"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // exec keeps the shell's process id for sleep, so the id in the file is that of the
        // process that has to end. The file closes with this block, as Linux refuses to run a
        // program still open for writing.
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 30\n");
    }
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto defaults = UserDefaults::inMemory();
    defaults->set(sceneGraph::settingKey, QStringLiteral("software"));
    const std::unique_ptr<sceneGraph::Probe> probe = sceneGraph::Probe::start(QFile::encodeName(program).constData());
    if (!probe)
        GTEST_SKIP() << "the environment chooses the scene graph here";
    qint64 pid = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        QFile written(pidFile);
        // The file can exist before the shell has written to it; an empty read gives 0 and the
        // wait goes on.
        pid = written.open(QIODevice::ReadOnly) ? written.readAll().trimmed().toLongLong() : 0;
        return pid > 0;
    }));
    const QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
    // The graphics API is a process-wide choice that choose() may change; putting it back keeps it
    // from reaching later tests.
    const auto restore = qScopeGuard([before] { QQuickWindow::setGraphicsApi(before); });

    QElapsedTimer choosing;
    choosing.start();
    EXPECT_TRUE(sceneGraph::choose(*defaults, probe.get()));
    // The child would sleep for 30 seconds, so finishing within one shows that choose() does not
    // wait for its answer.
    EXPECT_LT(choosing.elapsed(), 1000);
    // A killed child keeps its /proc entry until its parent collects it, so the probe must be both
    // ended and reaped by now.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
}

} // namespace
} // namespace nemba
