// How the Hermes line protocol holds up against large inputs: a 200 KB reply
// arriving as 20,000 text deltas through the turn sink, and a 60 MB line
// arriving in 64 KB chunks through the line buffer. Both must stay linear in
// their input.

#include "HermesTUITurnSink.h"

#include "CoreBenchMain.h"
#include "services/JSONLineBuffer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

constexpr int deltaCount = 20'000;
constexpr qsizetype deltaSize = 10;
constexpr qsizetype lineSize = 60 * 1000 * 1000;
constexpr qsizetype chunkSize = 64 * 1024;

HermesTUIEvent event(const char *type, const QJsonObject &payload)
{
    return {QString::fromUtf8(type), QStringLiteral("s"), QJsonDocument(payload).toJson(QJsonDocument::Compact)};
}

// Ordinary prose, with the odd capital M that makes the sink look for a
// half-typed "MEDIA:" at the end.
QList<HermesTUIEvent> replyEvents()
{
    QList<HermesTUIEvent> events;
    const QString words = QStringLiteral("Many more words of a long reply, Mostly plain. ");
    QString text;
    for (int i = 0; i < deltaCount; ++i) {
        QString piece;
        while (piece.size() < deltaSize)
            piece += words.at((i * deltaSize + piece.size()) % words.size());
        text += piece;
        events.append(event("message.delta", {{QStringLiteral("text"), piece}}));
    }
    events.append(event("message.complete", {{QStringLiteral("text"), text}}));
    return events;
}

void BM_SinkLongReply(benchmark::State &state)
{
    const QList<HermesTUIEvent> events = replyEvents();
    qint64 deltas = 0;
    for (auto _ : state) {
        HermesTUITurnSink sink(QStringLiteral("s"), QStringLiteral("t"), {},
                               {[&](BackendUpdate update) -> QCoro::Task<> {
                                    deltas += update.asDelta() ? 1 : 0;
                                    co_return;
                                },
                                [](HermesTUIClarify::Request) -> QCoro::Task<> { co_return; },
                                [](BackendInteraction, bool) -> QCoro::Task<> { co_return; },
                                [](QString) -> QCoro::Task<std::optional<BackendInteraction>> { co_return std::nullopt; }});
        for (const HermesTUIEvent &e : events)
            sink.events().send(e);
        benchmark::DoNotOptimize(QCoro::waitFor(sink.translate()));
    }
    state.SetBytesProcessed(state.iterations() * deltaCount * deltaSize * 2);
    state.counters["deltas"] = double(deltas) / double(state.iterations());
}
BENCHMARK(BM_SinkLongReply)->Unit(benchmark::kMillisecond);

void BM_LineBufferHugeLine(benchmark::State &state)
{
    const QByteArray chunk(chunkSize, 'x');
    for (auto _ : state) {
        JSONLineBuffer buffer;
        qsizetype lines = 0;
        for (qsizetype sent = 0; sent < lineSize; sent += chunkSize)
            lines += buffer.append(QByteArrayView(chunk).first(std::min(chunkSize, lineSize - sent))).size();
        lines += buffer.append("\n").size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * lineSize);
}
BENCHMARK(BM_LineBufferHugeLine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
