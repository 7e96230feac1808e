// The built-in bot's helper program as the app runs it (a Release build of
// nemba-agent, started over a fresh state folder):
// - startToReady: from starting the process to its readiness line;
// - idleMemory: its proportional set size (and, for scale, its resident
//   size) once it has answered the app's first requests and a turn, idle;
// - firstTokenLatency: from the moment a local model server writes the first
//   token of a reply to the moment the app's back end hands its first delta on;
// - streamedTokens: the helper's processor time for a reply of 1,000 tokens
//   streamed at a model's pace (one every 2 ms), per 1,000 tokens.
// NEMBA_BENCH_HELPER names another build of the program to measure instead
// (an earlier one, for a comparison in the same conditions).

#include "CoreBenchMain.h"
#include "FakeModelScript.h"
#include "FakeOllama.h"
#include "NembaHarnessBackend.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>


using namespace nemba;
using namespace nemba::test;

namespace {

template<typename Done>
bool spinUntil(Done done, int limitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One helper process over a temporary state folder, set up for a local model.
class Helper
{
public:
    explicit Helper(const QUrl &ollama = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        QDir().mkpath(m_folder.path() + QStringLiteral("/agent"));
        write(QStringLiteral("/agent/config.json"),
              R"({"version":1,"sessionDefaults":{"model":"ollama/gemma4:12b"}})");
        write(QStringLiteral("/providers.json"),
              QJsonDocument(QJsonObject{{"version", 1},
                                        {"providers", QJsonObject{{"ollama", QJsonObject{{"name", "Local"},
                                                                                         {"baseURL", ollama.toString()}}}}}})
                  .toJson());
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("NEMBA_AGENT_API_KEY"), QStringLiteral("bench-key"));
        environment.insert(QStringLiteral("NEMBA_PROVIDERS_CONFIG"), m_folder.path() + QStringLiteral("/providers.json"));
        environment.insert(QStringLiteral("NEMBA_PROVIDER_MODELS"), m_folder.path() + QStringLiteral("/models.json"));
        environment.insert(QStringLiteral("NEMBA_HOST_TOOLS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        m_process.setProcessEnvironment(environment);
        const QString other = qEnvironmentVariable("NEMBA_BENCH_HELPER");
        m_process.setProgram(other.isEmpty() ? QStringLiteral(NEMBA_AGENT_HELPER) : other);
        m_process.setArguments({QStringLiteral("app-server"), QStringLiteral("--agent-id"), QStringLiteral("bench"),
                                QStringLiteral("--state-dir"), m_folder.path() + QStringLiteral("/agent"),
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    ~Helper()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Starts it and waits for its readiness line; the time that took, in seconds.
    double start()
    {
        QElapsedTimer timer;
        timer.start();
        m_process.start();
        QByteArray line;
        spinUntil([&] {
            line += m_process.readAllStandardOutput();
            return line.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        const int port = QJsonDocument::fromJson(line.left(line.indexOf('\n'))).object().value("port").toInt();
        m_backend = std::make_unique<NembaHarnessBackend>(
            BackendID{QStringLiteral("managed.local.bench")}, BackendDescriptor{BackendKind::nemba(), QStringLiteral("Bench"), QString()},
            BackendHTTPTransport(BackendTarget::direct(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))),
                                 QStringLiteral("bench-key"), QStringLiteral("Nemba")));
        return elapsed;
    }

    [[nodiscard]] NembaHarnessBackend &backend() { return *m_backend; }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

    // Kibibytes of one line of the process's memory summary ("Pss", "Rss").
    [[nodiscard]] qint64 memoryKiB(const QByteArray &name) const
    {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid()));
        if (!rollup.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith(name + ':'))
                return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    // Seconds of processor time the process's threads have used (the
    // scheduler's own count, in nanoseconds, rather than clock ticks).
    [[nodiscard]] double cpuSeconds() const
    {
        qint64 nanoseconds = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid());
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
            if (schedstat.open(QIODevice::ReadOnly))
                nanoseconds += schedstat.readAll().split(' ').value(0).toLongLong();
        }
        return double(nanoseconds) / 1e9;
    }

private:
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_folder.path() + name);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QTemporaryDir m_folder;
    QProcess m_process;
    std::unique_ptr<NembaHarnessBackend> m_backend;
};

void startToReady(benchmark::State &state)
{
    for (auto _ : state) {
        Helper helper;
        state.SetIterationTime(helper.start());
    }
}
BENCHMARK(startToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A helper whose bot answers from a local model server replying by `script`.
struct LocalModelChat
{
    explicit LocalModelChat(const FakeModelScript &script)
    {
        ollama.setModels({{QStringLiteral("gemma4:12b"), 8'000'000'000}});
        ollama.setScript(&script);
        helper.start();
        session = QCoro::waitFor(helper.backend().createSession(QStringLiteral("Bench"), std::nullopt)).id;
        input.text = QStringLiteral("Hello");
    }

    FakeOllama ollama;
    Helper helper{ollama.url()};
    QString session;
    BackendInput input;
};

void idleMemory(benchmark::State &state)
{
    FakeModelScript script;
    double pss = 0;
    double rss = 0;
    for (auto _ : state) {
        // As the app leaves it: its capabilities read, a chat made, a turn answered.
        LocalModelChat chat(script);
        (void)QCoro::waitFor(chat.helper.backend().capabilities());
        (void)QCoro::waitFor(chat.helper.backend().listSessions());
        const BackendUpdateSink ignoring = [](BackendUpdate) -> QCoro::Task<> { co_return; };
        (void)QCoro::waitFor(chat.helper.backend().send(chat.session, chat.input, ignoring));
        spinUntil([] { return false; }, 1000);
        pss = double(chat.helper.memoryKiB("Pss")) / 1024.0;
        rss = double(chat.helper.memoryKiB("Rss")) / 1024.0;
    }
    // PSS counts the pages shared with other processes (Qt's libraries) in part; RSS in full.
    state.counters["PSS MiB"] = pss;
    state.counters["RSS MiB"] = rss;
}
BENCHMARK(idleMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

void firstTokenLatency(benchmark::State &state)
{
    FakeModelScript script;
    script.reply = QStringLiteral("Good morning to you.");
    script.holdAfter = 0;
    script.pace = std::chrono::milliseconds(0);
    LocalModelChat chat(script);
    Helper &helper = chat.helper;
    const QString &session = chat.session;
    const BackendInput &input = chat.input;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 firstDelta = -1;
        BackendUpdateSink sink = [&](BackendUpdate update) -> QCoro::Task<> {
            if (update.asDelta() && firstDelta < 0)
                firstDelta = clock.nsecsElapsed();
            co_return;
        };
        QCoro::Task<BackendResult> turn = helper.backend().send(session, input, sink);
        spinUntil([&] { return script.waiting() == 1; });
        clock.start();
        script.release();
        (void)QCoro::waitFor(std::move(turn));
        state.SetIterationTime(double(firstDelta) / 1e9);
    }
}
BENCHMARK(firstTokenLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void streamedTokens(benchmark::State &state)
{
    FakeModelScript script;
    script.reply = QString(4000, QLatin1Char('a'));
    script.pieceSize = 4;
    script.pace = std::chrono::milliseconds(2);
    LocalModelChat chat(script);
    Helper &helper = chat.helper;
    const QString &session = chat.session;
    const BackendInput &input = chat.input;
    const BackendUpdateSink ignoring = [](BackendUpdate) -> QCoro::Task<> { co_return; };
    double cpu = 0;
    for (auto _ : state) {
        const double before = helper.cpuSeconds();
        const BackendResult result = QCoro::waitFor(helper.backend().send(session, input, ignoring));
        cpu += helper.cpuSeconds() - before;
        benchmark::DoNotOptimize(result.text);
    }
    state.counters["helper CPU ms per 1000 tokens"] = cpu * 1000.0 / double(state.iterations());
}
BENCHMARK(streamedTokens)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
