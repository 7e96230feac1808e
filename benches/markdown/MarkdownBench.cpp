#include "Highlighter.h"
#include "MarkdownParser.h"
#include "StreamingDocumentParser.h"
#include "Typesetter.h"

#include <QGuiApplication>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

namespace nemba {
namespace {

// A reply-like mix: headings, paragraphs with inline styles, lists, quotes,
// fenced code, a table and display math, repeated to the wanted size.
QString mixedDocument(qsizetype bytes)
{
    const QString section = QStringLiteral(
        "## Section heading\n\n"
        "A paragraph with *emphasis*, **strong text**, `inline code`, a [link](https://example.com/page) and "
        "inline math \\(a^2 + b^2 = c^2\\). It goes on for a while so that the paragraph has a realistic length, "
        "with smart \"quotes\" -- and dashes.\n\n"
        "- first item with **bold**\n- second item\n  - nested item\n- [x] done task\n\n"
        "1. ordered\n2. list\n\n"
        "> A quoted line\n> that continues.\n\n"
        "```python\ndef f(x):\n    return x * 2\n```\n\n"
        "| Name | Value | Note |\n|------|-------|------|\n| a | 1 | first |\n| b | 2 | second |\n\n"
        "$$\n\\frac{1}{2} \\sum_i x_i\n$$\n\n");
    QString text;
    while (text.size() < bytes)
        text += section;
    return text;
}

void fullParse(benchmark::State &state, bool convert)
{
    const QString text = mixedDocument(1 << 20);
    const auto config = MarkdownRenderConfig::defaultValue();
    const MarkdownParserImpl parser;
    for (auto _ : state) {
        if (convert) {
            benchmark::DoNotOptimize(parser.parseNow(text, config));
        } else {
            benchmark::DoNotOptimize(parser.parseTextNow(text, MarkdownParser::parseOptions(config)));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

void BM_FullParse1MB(benchmark::State &state)
{
    fullParse(state, false);
}

void BM_FullParseAndConvert1MB(benchmark::State &state)
{
    fullParse(state, true);
}

// One token appended to a 100 KB reply: the streaming path re-parses the tail.
void BM_AppendTokenStreaming100KB(benchmark::State &state)
{
    const auto config = MarkdownRenderConfig::defaultValue();
    QString text = mixedDocument(100 * 1024) + QStringLiteral("The reply goes on");
    StreamingDocumentParser parser(config);
    benchmark::DoNotOptimize(parser.parse(text));
    int incremental = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text += QStringLiteral(" word");
        if (text.size() > 120 * 1024) {
            text = mixedDocument(100 * 1024) + QStringLiteral("The reply goes on");
            benchmark::DoNotOptimize(parser.parse(text));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(parser.parse(text));
        incremental += parser.lastParseWasIncremental() ? 1 : 0;
    }
    state.counters["incremental"] = benchmark::Counter(double(incremental) / double(state.iterations()));
}

void BM_AppendTokenFullParse100KB(benchmark::State &state)
{
    const auto config = MarkdownRenderConfig::defaultValue();
    QString text = mixedDocument(100 * 1024) + QStringLiteral("The reply goes on");
    const MarkdownParserImpl parser;
    for (auto _ : state) {
        state.PauseTiming();
        text += QStringLiteral(" word");
        if (text.size() > 120 * 1024)
            text = mixedDocument(100 * 1024) + QStringLiteral("The reply goes on");
        state.ResumeTiming();
        benchmark::DoNotOptimize(parser.parseNow(text, config));
    }
}

// A wide table: many columns and rows, most cells empty.
void BM_WideTable(benchmark::State &state)
{
    const int columns = int(state.range(0));
    QString text = QStringLiteral("|") + QStringLiteral(" h |").repeated(columns) + QLatin1Char('\n');
    text += QStringLiteral("|") + QStringLiteral("---|").repeated(columns) + QLatin1Char('\n');
    for (int row = 0; row < 200; ++row)
        text += QStringLiteral("| x |\n") + QStringLiteral("|").repeated(columns) + QLatin1Char('\n');
    const auto config = MarkdownRenderConfig::defaultValue();
    const MarkdownParserImpl parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parseNow(text, config));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

BENCHMARK(BM_FullParse1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullParseAndConvert1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendTokenStreaming100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendTokenFullParse100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideTable)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// Highlighting on the shared JavaScriptCore thread, reported per KB of code
// ("per_KB": seconds per KB); the first call, which loads the script, is not
// timed. The work runs on the worker, so the time is the clock's. The largest
// size stays under the 2,000 lines past which code goes unhighlighted.
void BM_HighlightPerKB(benchmark::State &state)
{
    const QString unit = QStringLiteral("def scale(values, factor=2):\n"
                                        "    \"\"\"Scale every value.\"\"\"\n"
                                        "    return [v * factor for v in values if v is not None]  # keep order\n");
    QString code;
    while (code.size() < state.range(0) * 1024)
        code += unit;
    Highlighter &highlighter = JavaScriptHighlighter::shared();
    const auto colors = CodeBlockConfig::Theme::defaultValue().highlightColors(false);
    QCoro::waitFor(highlighter.highlight(code, colors));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(highlighter.highlight(code, colors)));
    state.counters["per_KB"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HighlightPerKB)->Arg(1)->Arg(10)->Arg(60)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first formula of a run loads MathJax into a fresh virtual machine.
void BM_FirstFormula(benchmark::State &state)
{
    for (auto _ : state) {
        Typesetter typesetter;
        benchmark::DoNotOptimize(QCoro::waitFor(typesetter.typeset(QStringLiteral("\\frac{a}{b} + x^2"), false)));
    }
}
BENCHMARK(BM_FirstFormula)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Later formulas, each new to the cache.
void BM_LaterFormula(benchmark::State &state)
{
    Typesetter typesetter;
    QCoro::waitFor(typesetter.typeset(QStringLiteral("x"), false));
    int n = 0;
    for (auto _ : state) {
        const QString formula = QStringLiteral("\\sum_{i=0}^{%1} \\frac{i^2}{\\sqrt{i + 1}}").arg(++n);
        benchmark::DoNotOptimize(QCoro::waitFor(typesetter.typeset(formula, true)));
    }
}
BENCHMARK(BM_LaterFormula)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
