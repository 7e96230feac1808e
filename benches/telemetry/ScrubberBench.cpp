// What scrubbing costs: the one scrubber (the log facade's, which the crash
// reporter's hooks share) over a 1 MB log text, and over a single log line as
// the facade runs it on every line, with and without a secret in it.
#include "foundation/system/Log.h"

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

// Lines like the ones the back ends write, one in eight carrying a secret.
QStringList sampleLines()
{
    return {
        QStringLiteral("backend d1 connected to https://bot.example/v1 in 212 ms"),
        QStringLiteral("session s-1842 resumed with 14 turns, model gpt-x"),
        QStringLiteral("stream for turn 7 ended: 1834 output tokens, stop reason end_turn"),
        QStringLiteral("capabilities of agent-remote: 3 models, files, reasoning"),
        QStringLiteral("HTTP 401 from https://bot.example/v1/responses: Authorization: Bearer sk-proj-ABCdef1234567890"),
        QStringLiteral("tool web_search finished in 1.2 s with 12 results"),
        QStringLiteral("delegation thread 4 of chat c-17 saved (3 turns)"),
        QStringLiteral("reachability check of computer c-2: reachable over the relay"),
    };
}

QString logText(qsizetype bytes)
{
    const QStringList lines = sampleLines();
    QString text;
    for (qsizetype i = 0; text.size() < bytes; ++i)
        text += lines[i % lines.size()] + QLatin1Char('\n');
    return text;
}

void BM_ScrubOneMegabyte(benchmark::State &state)
{
    LogScrubber::noteSecret(QStringLiteral("canary-5e3f9a7b41"));
    const QString text = logText(1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(LogScrubber::scrub(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK(BM_ScrubOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ScrubOneLine(benchmark::State &state)
{
    LogScrubber::noteSecret(QStringLiteral("canary-5e3f9a7b41"));
    const QString line = sampleLines().at(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(LogScrubber::scrub(line));
}
// A plain line, and one with an authorization header.
BENCHMARK(BM_ScrubOneLine)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
