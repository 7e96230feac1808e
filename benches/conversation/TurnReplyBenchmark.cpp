// A streamed reply's text as the chat reads it at every update, for a turn
// that showed reasoning before its reply streamed in and for one that did
// not: the reply's size is the argument, in KB.

#include "DelegationTurn.h"
#include "TurnItems.h"

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

QString replyOf(qsizetype bytes)
{
    const QString paragraph = QStringLiteral(
        "The **first** step reads the [file](https://example.com/a) and counts its `lines`; the second "
        "keeps what it found.\n\n- one item\n- another, with *emphasis*\n\n");
    QString text;
    while (text.size() < bytes)
        text += paragraph;
    return text;
}

void BM_StreamedReplyTextAfterReasoning(benchmark::State &state)
{
    DelegationTurn turn;
    turn.appendReasoning(QStringLiteral("Looking at the files first, then at what they hold."));
    turn.appendActivity(replyOf(state.range(0) * 1024));
    for (auto _ : state) {
        turn.appendActivity(QStringLiteral("word "));
        benchmark::DoNotOptimize(turnReplyText(turn.items));
    }
}
BENCHMARK(BM_StreamedReplyTextAfterReasoning)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same reply streamed without reasoning: nothing to compare it with.
void BM_StreamedReplyText(benchmark::State &state)
{
    DelegationTurn turn;
    turn.appendActivity(replyOf(state.range(0) * 1024));
    for (auto _ : state) {
        turn.appendActivity(QStringLiteral("word "));
        benchmark::DoNotOptimize(turnReplyText(turn.items));
    }
}
BENCHMARK(BM_StreamedReplyText)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
