// A server on Ollama's port that is not Ollama, as the app meets it: it lists
// a model and then floods the road under test (the list itself, or a chat
// answer with an endless line, a growing value or ever more properties) from
// a thread of its own for at most a second. Reports the longest the event
// loop was held (a 1 ms heartbeat), the resident memory gained, what the app
// was sent before it gave up, and how long it took to. Run one case per
// process (--benchmark_filter) so the memory figures stand alone.

#include "BackendSelecting.h"
#include "CoreBenchMain.h"
#include "OllamaLanguageModel.h"

#include "EventLoopHeartbeat.h"
#include "FloodingHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace nemba;
using namespace std::chrono_literals;

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

QByteArray chatLine(const QString &content)
{
    const QJsonObject line{{"model", "m:1b"}, {"message", QJsonObject{{"role", "assistant"}, {"content", content}}}, {"done", false}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

struct HostileCase
{
    bool list;
    QByteArray first;
    QByteArray block;
};

HostileCase hostileCase(int index)
{
    switch (index) {
    case 0:
        return {true, "{\"models\":[", R"({"name":"m:1b","size":1300},)"};
    case 1:
        return {false, chatLine("{\"backendID\": \"").chopped(1), QByteArray(64 * 1024, 'a')};
    case 2:
        return {false, chatLine("{\"backendID\": \""), chatLine(QString(256, u'a'))};
    default:
        break;
    }
    return {false, chatLine("{"), chatLine("\"k\": \"v\", ")};
}

void BM_HostileOllama(benchmark::State &state)
{
    const HostileCase c = hostileCase(int(state.range(0)));
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n";
    const QByteArray tags = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
                            R"({"models":[{"name":"m:1b","size":1300}]})";
    qint64 longest = 0;
    qint64 grown = 0;
    qint64 sent = 0;
    qint64 tookMs = 0;
    bool gaveUp = true;
    for (auto _ : state) {
        test::FloodingHttpServer flood(head + c.first, c.block, 0ms, 1s,
                                       c.list ? test::FloodingHttpServer::Answers{}
                                              : test::FloodingHttpServer::Answers{{"GET /api/tags", tags}});
        QNetworkAccessManager network;
        OllamaLanguageModel model(OllamaLanguageModel::Options{
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(flood.port())), {}, [&network] { return &network; },
            &Clock::system()});
        bool ended = false;
        std::unique_ptr<LanguageModelSession> session;
        std::optional<QCoro::Task<>> reading;
        if (c.list) {
            model.refreshAvailability([&ended] { ended = true; });
        } else {
            bool listed = false;
            model.refreshAvailability([&listed] { listed = true; });
            while (!listed)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            session = model.makeSession(QStringLiteral("Pick one."));
            GenerationSchema::Property id;
            id.name = QStringLiteral("backendID");
            const Channel<QJsonObject> stream
                = session->streamResponse(QStringLiteral("Which bot"), GenerationSchema{{}, {id}, {}}, true);
            reading.emplace([](Channel<QJsonObject> stream, bool &ended) -> QCoro::Task<> {
                try {
                    while (co_await stream.next()) {
                    }
                } catch (const std::exception &) {
                }
                ended = true;
            }(stream, ended));
        }
        const qint64 before = residentBytes();
        qint64 most = before;
        test::EventLoopHeartbeat heartbeat(1ms);
        QElapsedTimer elapsed;
        elapsed.start();
        while (!ended && elapsed.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            most = std::max(most, residentBytes());
        }
        tookMs = elapsed.elapsed();
        gaveUp = ended;
        longest = heartbeat.longestGapMs();
        sent = flood.bytesSent();
        grown = most - before;
        flood.stop();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    state.counters["longest_stall_ms"] = double(longest);
    state.counters["rss_growth_MiB"] = double(grown) / (1024 * 1024);
    state.counters["sent_MiB"] = double(sent) / (1024 * 1024);
    state.counters["gave_up_ms"] = gaveUp ? double(tookMs) : -1;
}
// 0 the list, 1 an endless line, 2 a growing value, 3 ever more properties.
BENCHMARK(BM_HostileOllama)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
