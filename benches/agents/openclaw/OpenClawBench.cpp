// How an OpenClaw run holds up against large inputs: a run of 10,000 chat
// deltas from the fake gateway through the socket, the turn's event loop and
// its update sink; and one 5 MB tool output flattened for display, as blocks
// of text and as a JSON text carrying inline data. All must stay linear.

#include "FakeOpenClawGateway.h"
#include "CoreBenchMain.h"
#include "OpenClawBackend.h"
#include "OpenClawPayloads.h"

#include "foundation/time/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Times the two costs that grow with a reply: carrying its stream from gateway to sink, and
// flattening a large tool result. Each benchmark builds its whole input before its timed loop, so
// that making strings and JSON is not measured. The streaming one also registers the gateway's
// handlers, creates the backend and connects it first; each iteration then sends one message and
// replays the same prepared frames. The flattening ones call the same function on two shapes of
// input, a structured object and a string of JSON.
constexpr int deltaCount = 10'000;
constexpr qsizetype outputSize = 5 * 1024 * 1024;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString chatEvent(const QJsonObject &payload)
{
    return compact({{QStringLiteral("type"), QStringLiteral("event")},
                    {QStringLiteral("event"), QStringLiteral("chat")},
                    {QStringLiteral("payload"), payload}});
}

void BM_RunOfTenThousandDeltas(benchmark::State &state)
{
    ManualClock clock;
    FakeOpenClawGateway gateway;
    const QString words = QStringLiteral("Many more words of a long reply. ");
    QStringList frames;
    // Gathers each piece as it is cut, so it ends as the exact reply, 80,000 characters, that the
    // run's result is compared with.
    QString text;
    for (int i = 0; i < deltaCount; ++i) {
        // The start runs from 0 to 19 and the sentence has 33 characters, so each piece has its
        // full 8: i = 0 gives "Many mor", i = 1 gives "any more". A shorter sentence would yield
        // shorter pieces.
        const QString piece = words.mid(i % 20, 8);
        text += piece;
        frames.append(chatEvent({{QStringLiteral("runId"), QStringLiteral("r1")},
                                 {QStringLiteral("sessionKey"), QStringLiteral("s")},
                                 {QStringLiteral("state"), QStringLiteral("delta")},
                                 {QStringLiteral("deltaText"), piece}}));
    }
    frames.append(chatEvent({{QStringLiteral("runId"), QStringLiteral("r1")},
                             {QStringLiteral("sessionKey"), QStringLiteral("s")},
                             {QStringLiteral("state"), QStringLiteral("final")},
                             {QStringLiteral("message"), QJsonObject{{QStringLiteral("text"), text}}}}));
    // The final event and the call's own reply carry the same full text, so the check after the
    // run holds whichever of them the result is taken from.
    const QJsonObject finalReply{
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("payloads"), QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}}}};
    // The handlers are in place before the backend connects, so a call made while connecting
    // already finds its answer.
    gateway.on(QStringLiteral("tools.effective"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("groups"),
                             QJsonArray{QJsonObject{{QStringLiteral("tools"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("read")}},
                                                                                       QJsonObject{{QStringLiteral("id"), QStringLiteral("write")}}}}}}}});
    });
    gateway.on(QStringLiteral("sessions.messages.subscribe"), [](const FakeOpenClawCall &call) { call.ok(); });
    gateway.on(QStringLiteral("question.list"), [](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("questions"), QJsonArray()}});
    });
    // The order matters: the call is accepted under run id r1, the id in each prepared frame, then
    // the frames go out, and the closing reply comes last.
    gateway.on(QStringLiteral("agent"), [&](const FakeOpenClawCall &call) {
        call.accepted(QJsonObject{{QStringLiteral("runId"), QStringLiteral("r1")}});
        for (const QString &frame : std::as_const(frames))
            call.socket->sendTextMessage(frame);
        call.ok(finalReply);
    });
    auto backend = OpenClawBackend::create(BackendID{QStringLiteral("bot")},
                                           BackendDescriptor{BackendKind::openclaw(), QStringLiteral("Claw"), QString()},
                                           gateway.endpoint(), QString(), QStringLiteral("main"),
                                           [] { return *OpenClawDeviceIdentity::fromPrivateKey(QByteArray(32, '\x07')); }, clock);
    // Connecting here keeps the connection's set-up out of the timed loop.
    QCoro::waitFor(backend->connection()->ensureConnected());

    qint64 deltas = 0;
    for (auto _ : state) {
        BackendInput input;
        input.text = QStringLiteral("Write at length");
        // The sink only counts and finishes at once, adding no wait of its own. Blocking until the
        // send ends keeps the input and the captured counter alive throughout.
        const BackendResult result = QCoro::waitFor(backend->send(QStringLiteral("s"), input, [&](BackendUpdate update) -> QCoro::Task<> {
            deltas += update.asDelta() ? 1 : 0;
            co_return;
        }));
        if (result.text != text)
            state.SkipWithError("the run did not end with the whole reply");
    }
    // The extra one is the final event: 10,001 frames a run.
    state.counters["events"] = benchmark::Counter(double(state.iterations()) * (deltaCount + 1), benchmark::Counter::kIsRate);
    // An average per run; below 10,000 means fewer delta updates reached the sink than frames were
    // sent.
    state.counters["deltas"] = double(deltas) / double(state.iterations());
}
// Wall time, because time spent waiting on the socket would not show as CPU time.
BENCHMARK(BM_RunOfTenThousandDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlattenToolOutputBlocks(benchmark::State &state)
{
    QJsonArray blocks;
    // 4,096 characters with the newline, which divides 5 MiB into exactly 1,280 blocks. The byte
    // count reported below relies on that; another length could overshoot it.
    const QString line = QString(4095, QLatin1Char('o')) + QLatin1Char('\n');
    for (qsizetype size = 0; size < outputSize; size += line.size())
        blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), line}});
    const QJsonValue output(QJsonObject{{QStringLiteral("content"), blocks}});
    for (auto _ : state)
        benchmark::DoNotOptimize(openClawFlattenedText(output));
    state.SetBytesProcessed(state.iterations() * outputSize);
}
BENCHMARK(BM_FlattenToolOutputBlocks)->Unit(benchmark::kMillisecond);

void BM_FlattenToolOutputJSONText(benchmark::State &state)
{
    // A JSON text: a listing of files, one of them with an inline image.
    QJsonArray files;
    qsizetype size = 0;
    for (int i = 0; size < outputSize - 1024 * 1024; ++i) {
        const QJsonObject file{{QStringLiteral("path"), QStringLiteral("src/module%1/file%1.cpp").arg(i)},
                               {QStringLiteral("summary"), QString(200, QLatin1Char('s'))}};
        // An estimate of one entry's JSON: 200 for the summary and the rest for path, keys and
        // punctuation. The loop stops after 16,132 entries, near 4 MiB, leaving 1 MiB for the
        // image.
        size += 260;
        files.append(file);
    }
    files.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("shot.png")},
                             {QStringLiteral("data"), QStringLiteral("data:image/png;base64,") + QString(1024 * 1024, QLatin1Char('A'))}});
    const QJsonValue output(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact)));
    for (auto _ : state)
        benchmark::DoNotOptimize(openClawFlattenedText(output));
    // The text's real length, not the estimate; it is all ASCII, so characters equal UTF-8 bytes.
    state.SetBytesProcessed(state.iterations() * output.toString().size());
}
BENCHMARK(BM_FlattenToolOutputJSONText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
