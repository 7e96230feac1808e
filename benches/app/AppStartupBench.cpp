// Start-up figures of the application binary, started as a child process the
// way a person starts it, over fresh home and XDG folders (no session bus):
// offscreen with the software scene graph, and on a display of its own
// (Xvfb) with the renderer the application picks there, as a person's test
// or a machine without a GPU driver runs it; the last argument tells which.
// - time from starting the process to its first frame on screen (the chat
//   shell: sidebar of bots and chats beside the chat pane), with no stored
//   chats and with 1,000 (twenty messages each);
// - proportional set size 10 s after start;
// - CPU time over the next 60 s of idling, as a share of one core.
#include "BenchChats.h"
#include "CoreBenchMain.h"
#include "VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace nemba::bench {
namespace {

constexpr int messagesPerChat = 20;

// The application under test: the one built beside the bench, or another
// named by NEMBA_BENCH_APP (an older build, measured against this one).
QString appBinary()
{
    const QString named = qEnvironmentVariable("NEMBA_BENCH_APP");
    return named.isEmpty() ? QStringLiteral(NEMBA_APP_BINARY) : named;
}

// A home for the child: its own HOME, XDG folders and stored chats.
class ChildHome
{
public:
    explicit ChildHome(int chats)
    {
        for (const char *folder : {"home", "config", "data", "cache", "runtime"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString conversations = m_root.filePath(QStringLiteral("data/com.quellbrook.nemba/Conversations"));
        QDir().mkpath(conversations);
        for (int i = 0; i < chats; ++i) {
            writeChat(conversations, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                      QStringLiteral("Chat %1").arg(i), chatMessages(messagesPerChat, qint64(i) * 100));
        }
    }

    [[nodiscard]] QProcessEnvironment environment(const std::optional<QString> &display) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        if (display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), *display);
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        }
        env.insert(QStringLiteral("NEMBA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        return env;
    }

    [[nodiscard]] QString logPath() const { return m_root.filePath(QStringLiteral("app.log")); }

private:
    QTemporaryDir m_root;
};

// The application running in a child process; stopped by its pid when it goes.
class RunningApp
{
public:
    RunningApp(const ChildHome &home, const std::optional<QString> &display)
    {
        m_process.setProcessEnvironment(home.environment(display));
        m_process.setStandardErrorFile(home.logPath());
        m_clock.start();
        m_process.start(appBinary(), {});
    }

    ~RunningApp()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    RunningApp(const RunningApp &) = delete;
    RunningApp &operator=(const RunningApp &) = delete;

    // Milliseconds from the start to the first frame's line; none when it never came.
    // The process's own CPU time up to that frame lands in cpuMs().
    [[nodiscard]] std::optional<double> waitForFirstFrame()
    {
        QByteArray output;
        while (m_clock.elapsed() < 60'000) {
            if (!m_process.waitForReadyRead(1000)) {
                if (m_process.state() == QProcess::NotRunning)
                    return std::nullopt;
                continue;
            }
            output += m_process.readAllStandardOutput();
            if (output.contains("first-frame\n")) {
                const double wallMs = double(m_clock.nsecsElapsed()) / 1e6;
                const qsizetype at = output.indexOf("first-frame-cpu-ms ");
                if (at >= 0)
                    m_cpuMs = output.mid(at + 19, output.indexOf('\n', at) - at - 19).toDouble();
                return wallMs;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] double cpuMs() const { return m_cpuMs; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] qint64 elapsedMs() const { return m_clock.elapsed(); }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    double m_cpuMs = 0;
};

// Proportional set size in kB, from the kernel's summary and by mapping: the
// whole, its anonymous part (heaps, stacks, the JavaScript heap), the large
// pages among that, and the file-backed part split into the application's own
// binary, Qt's libraries and every other file. Qt's share moves with the other
// Qt processes on the machine, which share its pages.
struct Footprint
{
    double pss = 0;
    double anon = 0;
    double anonHuge = 0;
    double binary = 0;
    double qt = 0;
    double otherFiles = 0;
};

double kilobytesOf(const QByteArray &line)
{
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
}

std::optional<Footprint> footprintOf(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly) || !smaps.open(QIODevice::ReadOnly))
        return std::nullopt;
    Footprint footprint;
    bool found = false;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:")) {
            footprint.pss = kilobytesOf(line);
            found = true;
        } else if (line.startsWith("Pss_Anon:")) {
            footprint.anon = kilobytesOf(line);
        } else if (line.startsWith("AnonHugePages:")) {
            footprint.anonHuge = kilobytesOf(line);
        }
    }
    const QByteArray binary = QFileInfo(appBinary()).canonicalFilePath().toLocal8Bit();
    double *into = nullptr;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's first line: range, permissions, offset, device, inode, path.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':')) {
            const QByteArray path = fields.size() >= 6 ? fields.at(5) : QByteArray();
            if (!path.startsWith('/'))
                into = nullptr;
            else if (path == binary)
                into = &footprint.binary;
            else if (path.contains("/libQt6"))
                into = &footprint.qt;
            else
                into = &footprint.otherFiles;
        } else if (into && line.startsWith("Pss:")) {
            *into += kilobytesOf(line);
        }
    }
    if (!found)
        return std::nullopt;
    return footprint;
}

// User and system CPU time of every thread of the process, in seconds.
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold spaces; the fields after it start with the state.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The display the runs with a last argument of 1 use, started once.
std::optional<QString> displayFor(const benchmark::State &state)
{
    if (state.range(1) == 0)
        return std::nullopt;
    static VirtualDisplay display;
    return display.name();
}

void waitUntil(const RunningApp &app, qint64 ms)
{
    const qint64 left = ms - app.elapsedMs();
    if (left > 0)
        QThread::msleep(static_cast<unsigned long>(left));
}

void failWithLog(benchmark::State &state, const ChildHome &home, const char *what)
{
    QFile log(home.logPath());
    (void)log.open(QIODevice::ReadOnly);
    state.SkipWithError((QByteArray(what) + "\n" + log.readAll().right(2000)).constData());
}

void BM_StartToFirstFrame(benchmark::State &state)
{
    const ChildHome home(int(state.range(0)));
    const std::optional<QString> display = displayFor(state);
    if (state.range(1) != 0 && !display) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<double> cpuMs;
    for (auto _ : state) {
        RunningApp app(home, display);
        const std::optional<double> ms = app.waitForFirstFrame();
        if (!ms) {
            failWithLog(state, home, "no first frame");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
        cpuMs.push_back(app.cpuMs());
    }
    std::sort(cpuMs.begin(), cpuMs.end());
    state.counters["cpu_ms_median"] = cpuMs.empty() ? 0.0 : cpuMs[cpuMs.size() / 2];
    state.counters["cpu_ms_max"] = cpuMs.empty() ? 0.0 : cpuMs.back();
}

void BM_IdleFootprint(benchmark::State &state)
{
    const ChildHome home(int(state.range(0)));
    const std::optional<QString> display = displayFor(state);
    if (state.range(1) != 0 && !display) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        RunningApp app(home, display);
        if (!app.waitForFirstFrame()) {
            failWithLog(state, home, "no first frame");
            return;
        }
        waitUntil(app, 10'000);
        const std::optional<Footprint> footprint = footprintOf(app.pid());
        const std::optional<double> before = cpuSeconds(app.pid());
        waitUntil(app, 70'000);
        const std::optional<double> after = cpuSeconds(app.pid());
        if (!footprint || !before || !after) {
            failWithLog(state, home, "the process ended early");
            return;
        }
        state.counters["pss_MiB_at_10s"] = footprint->pss / 1024.0;
        state.counters["pss_anon_MiB"] = footprint->anon / 1024.0;
        state.counters["anon_large_pages_MiB"] = footprint->anonHuge / 1024.0;
        state.counters["pss_binary_MiB"] = footprint->binary / 1024.0;
        state.counters["pss_qt_MiB"] = footprint->qt / 1024.0;
        state.counters["pss_other_files_MiB"] = footprint->otherFiles / 1024.0;
        state.counters["idle_cpu_percent_of_a_core_60s"] = (*after - *before) / 60.0 * 100.0;
    }
}

// Arguments: the stored chats, and 1 for a display of its own (0: offscreen).
BENCHMARK(BM_StartToFirstFrame)
    ->ArgNames({"chats", "display"})
    ->ArgsProduct({{0, 1000}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleFootprint)
    ->ArgNames({"chats", "display"})
    ->ArgsProduct({{0, 1000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace nemba::bench

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
