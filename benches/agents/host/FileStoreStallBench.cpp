// The longest time the UI thread goes without running its 1 ms heartbeat
// while the local agent host's file store works: a 100 MiB upload through a
// scoped transport, a history of 200 media files registered one after
// another (as a long chat's history does), and the start-up of a store over an
// inbox of 5,000 files (made, then its records read and the inbox swept off the
// UI thread). Counters: stall_ms (the worst gap), made_ms (the store's
// construction on the UI thread).

#include "NembaResponsesService.h"
#include "CoreBenchMain.h"
#include "ScopedResponsesTransport.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace nemba;

namespace {

const QString fileStoreBenchAgent = QStringLiteral("agent");
const QString fileStoreBenchOwner = QStringLiteral("local");

// The longest gap between two beats of a 1 ms timer on this thread.
class FileStoreHeartbeat
{
public:
    FileStoreHeartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    [[nodiscard]] qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

NembaResponsesService::BuildBackend noBackends()
{
    return [](QString) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
        throw std::runtime_error("no agents in this benchmark");
        co_return std::shared_ptr<AgentBackend>();
    };
}

void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_UploadOf100MiB(benchmark::State &state)
{
    const QByteArray bytes(100 * 1024 * 1024, 'u');
    qint64 worst = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        NembaResponsesService service(GatewayInbox(folder.filePath(QStringLiteral("Inbox"))), noBackends());
        ScopedResponsesTransport transport(&service, fileStoreBenchAgent, fileStoreBenchOwner);
        runEventsFor(50);
        FileStoreHeartbeat heartbeat;
        (void)bench::run(transport.uploadFile(bytes, QStringLiteral("big.pdf"), QStringLiteral("application/pdf"),
                                              fileStoreBenchAgent));
        worst = std::max(worst, heartbeat.longestMs());
    }
    state.counters["stall_ms"] = double(worst);
}

void BM_HistoryOf200MediaFiles(benchmark::State &state)
{
    qint64 worst = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        NembaResponsesService service(GatewayInbox(folder.filePath(QStringLiteral("Inbox"))), noBackends());
        runEventsFor(50);
        FileStoreHeartbeat heartbeat;
        for (int i = 0; i < 200; ++i) {
            BackendFile file;
            file.id = QStringLiteral("media-%1").arg(i);
            file.mimeType = QStringLiteral("image/png");
            file.content = BackendFileContent::deferred(BackendFileHandle{QStringLiteral("handle-%1").arg(i)});
            (void)bench::run(service.files().registerFile(file, QStringLiteral("session"), fileStoreBenchAgent,
                                                          fileStoreBenchOwner));
        }
        worst = std::max(worst, heartbeat.longestMs());
    }
    state.counters["stall_ms"] = double(worst);
}

// An inbox of `count` stored files, each with its record in files.json.
void fillInbox(const QString &root, int count)
{
    const GatewayInbox inbox(root);
    QJsonObject records;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = QByteArray("stored file ") + QByteArray::number(i);
        const QString digest = GatewayInbox::digest(bytes);
        inbox.write(fileStoreBenchAgent, bytes, QStringLiteral("text/plain"), digest);
        const QString id = QStringLiteral("f%1").arg(i);
        records.insert(NembaFileStore::entryKey(fileStoreBenchAgent, id),
                       QJsonObject{{QStringLiteral("file"), QJsonObject{{QStringLiteral("id"), id},
                                                                        {QStringLiteral("name"), QStringLiteral("f.txt")},
                                                                        {QStringLiteral("mime_type"), QStringLiteral("text/plain")},
                                                                        {QStringLiteral("size"), bytes.size()}}},
                                   {QStringLiteral("ownerIDs"), QJsonArray{fileStoreBenchOwner}},
                                   {QStringLiteral("agentID"), fileStoreBenchAgent},
                                   {QStringLiteral("digest"), digest}});
    }
    QFile file(root + QStringLiteral("/files.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(records).toJson(QJsonDocument::Compact));
}

void BM_StartUpOverAnInbox(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("Inbox"));
    QDir().mkpath(root);
    fillInbox(root, count);
    qint64 worst = 0;
    qint64 made = 0;
    for (auto _ : state) {
        FileStoreHeartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        auto store = std::make_unique<NembaFileStore>(GatewayInbox(root));
        made = std::max(made, clock.elapsed());
        // The first lookup waits for the records; the sweep follows after its delay.
        (void)bench::run(store->fileRecord(QStringLiteral("f0"), fileStoreBenchAgent, fileStoreBenchOwner));
        runEventsFor(int(NembaFileStore::firstSweepDelay.count()) + 500);
        (void)bench::run([](NembaFileStore *sweeping) -> QCoro::Task<bool> {
            co_await sweeping->sweep();
            co_return true;
        }(store.get()));
        worst = std::max(worst, heartbeat.longestMs());
    }
    state.counters["stall_ms"] = double(worst);
    state.counters["made_ms"] = double(made);
}

} // namespace

BENCHMARK(BM_UploadOf100MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HistoryOf200MediaFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUpOverAnInbox)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
