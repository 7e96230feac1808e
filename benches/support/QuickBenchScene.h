#pragma once

#include "DesktopAppearance.h"
#include "IconProvider.h"
#include "SceneGraphChoice.h"
#include "Theme.h"
#include "VirtualDisplay.h"
#include "foundation/system/HeapSettings.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <memory>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

namespace nemba::bench {

// The value below which a share `p` (0 to 1) of the values lie; 1 gives the largest.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

inline double countOver(const std::vector<double> &values, double limit)
{
    return double(std::count_if(values.begin(), values.end(), [limit](double value) { return value > limit; }));
}

inline double mean(const std::vector<double> &values)
{
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

// The CPU time all the process's threads have used, in seconds.
inline double processCpuSeconds()
{
    timespec spec{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spec);
    return double(spec.tv_sec) + double(spec.tv_nsec) / 1e9;
}

// The CPU time the calling thread has used, in seconds.
inline double threadCpuSeconds()
{
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return double(spec.tv_sec) + double(spec.tv_nsec) / 1e9;
}

// CPU use over an idle stretch, in percent of one core: the whole process's
// and the calling (UI) thread's.
struct IdleCpu
{
    double process = 0;
    double thread = 0;
};

// Runs an idle event loop for `milliseconds`. A real loop: a timed
// processEvents() does not wait for events and would spin.
inline IdleCpu idleCpuPercent(int milliseconds)
{
    QElapsedTimer idle;
    const double processBefore = processCpuSeconds();
    const double threadBefore = threadCpuSeconds();
    idle.start();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = double(idle.nsecsElapsed()) / 1e9;
    return {100 * (processCpuSeconds() - processBefore) / seconds, 100 * (threadCpuSeconds() - threadBefore) / seconds};
}

// The process's proportional set size in megabytes; 0 where it cannot be read.
inline double pssMegabytes()
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The item named `name` at or under `item` in the visual tree (a view's
// delegates are not its QObject children).
inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Whether the bench runs on a display of its own, with the scene graph the
// application would pick there (see runQuickBenchmarks).
inline bool &onDisplay()
{
    static bool on = false;
    return on;
}

// A software-rendered QML window with the app's theme and icons, and one
// timed frame at a time: queued work, deferred deletes, polish, sync and render.
// On a display of its own, the scene graph is the one the app would pick.
class QuickBenchScene
{
public:
    QuickBenchScene()
    {
        if (!onDisplay())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        Theme::provide(&theme);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(IconProvider::providerId, new IconProvider);
    }

    // Makes the window from QML text with the given initial properties.
    bool load(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
        return window != nullptr;
    }

    // Makes a window holding just the transcript of the given model and session.
    bool loadTranscript(QObject *model, QObject *session)
    {
        return load("import QtQuick\nimport Nemba.ChatUi\nWindow { id: root; width: 900; height: 700; visible: true\n"
                    "property ChatTranscriptModel transcriptModel\nproperty ChatTranscriptSession transcriptSession\n"
                    "ChatTranscript { anchors.fill: parent; transcript: root.transcriptModel;"
                    " session: root.transcriptSession } }",
                    {{QStringLiteral("transcriptModel"), QVariant::fromValue(model)},
                     {QStringLiteral("transcriptSession"), QVariant::fromValue(session)}});
    }

    [[nodiscard]] QQuickItem *item(const QString &objectName) const
    {
        return window ? window->findChild<QQuickItem *>(objectName) : nullptr;
    }

    // One frame; its duration in milliseconds.
    double frame()
    {
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents();
        // An event loop deletes what was scheduled for deletion (delegates
        // scrolled away); processEvents alone does not.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        (void)window->grabWindow();
        return double(timer.nsecsElapsed()) / 1e6;
    }

    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DesktopAppearance desktop;
    Theme theme{*defaults, desktop};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

// The main of a bench that draws Qt Quick scenes: offscreen in software, or
// with NEMBA_BENCH_DISPLAY=1 on an Xvfb display of its own, where the scene
// graph is chosen as the app chooses it (the software one where OpenGL is
// Mesa's llvmpipe; NEMBA_SCENE_GRAPH still decides).
inline int runQuickBenchmarks(int argc, char **argv)
{
    if (sceneGraph::isProbeCommand(argc, argv))
        return sceneGraph::runProbeCommand(argc, argv);
    // As the app does at its start.
    keepFreedHeapMemory();
    std::optional<VirtualDisplay> display;
    std::unique_ptr<sceneGraph::Probe> probe;
    if (qEnvironmentVariableIntValue("NEMBA_BENCH_DISPLAY") == 1) {
        display.emplace();
        if (!display->name()) {
            std::fputs("Xvfb did not start\n", stderr);
            return 1;
        }
        qputenv("DISPLAY", display->name()->toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        onDisplay() = true;
        probe = sceneGraph::Probe::start();
    }
    QGuiApplication app(argc, argv);
    if (onDisplay()) {
        const bool software = sceneGraph::choose(*UserDefaults::inMemory(), probe.get());
        std::fprintf(stderr, "on display %s, %s scene graph\n", qPrintable(*display->name()),
                     software ? "the software" : "the OpenGL");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace nemba::bench
