#include "Highlighter.h"
#include "MarkdownParser.h"
#include "StreamingDocumentParser.h"
#include "Typesetter.h"

#include <QFile>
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

// The cost of one snapshot of a reply streamed at its end, at 10 KB, 100 KB
// and 1 MB of text (in KB): it should not grow with the text before it.
void BM_StreamedSnapshot(benchmark::State &state)
{
    const auto config = MarkdownRenderConfig::defaultValue();
    const QString start = mixedDocument(state.range(0) * 1024) + QStringLiteral("The reply goes on");
    QString text = start;
    StreamingDocumentParser parser(config);
    benchmark::DoNotOptimize(parser.parse(text));
    for (auto _ : state) {
        state.PauseTiming();
        text += QStringLiteral(" word");
        if (text.size() > start.size() + 4096) {
            text = start;
            benchmark::DoNotOptimize(parser.parse(text));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(parser.parse(text));
    }
}
BENCHMARK(BM_StreamedSnapshot)->Arg(10)->Arg(100)->Arg(1024)->Unit(benchmark::kMicrosecond);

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

// The process's resident memory now, from /proc.
double residentMebibytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// A code-heavy reply of about 100 KB streamed into its code blocks: twenty
// blocks of about 5 KB in five languages, each highlighted as it grows,
// once per `chars per pass` characters of stream (2,000 is every 250 ms at
// 2,000 tokens a second), and once when it is complete. Arguments: whether
// the block is highlighted from its settled lines on in one language (1) or
// as a whole with detection every time (0), and the characters per pass.
// The figure that matters is the process CPU time (the work is on the
// highlighter's thread).
void BM_HighlightStreamedCodeReply(benchmark::State &state)
{
    const bool incremental = state.range(0) != 0;
    const qsizetype perPass = state.range(1);
    const std::pair<const char *, const char *> units[] = {
        {"python", "def scale(values, factor=2):\n    \"\"\"Scale every value.\"\"\"\n"
                   "    return [v * factor for v in values if v is not None]  # keep order\n"},
        {"cpp", "/* Adds the two.\n   Never throws. */\nint add(int a, int b) { return a + b; }\n"
                "std::string s = \"text\"; // a string\n"},
        {"javascript", "const greet = (name) => `hello ${name}`;\nfunction f(x) { return x * 2; } // twice\n"},
        {"rust", "fn main() {\n    let v: Vec<u32> = (0..10).collect();\n    println!(\"{:?}\", v); // all\n}\n"},
        {"sql", "SELECT id, name FROM users WHERE id > 10 ORDER BY name; -- the rest\n"},
    };
    std::vector<std::pair<QString, QString>> blocks;
    for (int i = 0; i < 20; ++i) {
        const auto &[language, unit] = units[i % 5];
        QString code;
        while (code.size() < 5 * 1024)
            code += QString::fromUtf8(unit);
        blocks.emplace_back(QString::fromUtf8(language), code);
    }
    Highlighter &highlighter = JavaScriptHighlighter::shared();
    const auto colors = CodeBlockConfig::Theme::defaultValue().highlightColors(false);
    QCoro::waitFor(highlighter.highlight(QStringLiteral("x = 1"), colors));
    int passes = 0;
    for (auto _ : state) {
        for (const auto &[language, code] : blocks) {
            auto blockState = std::make_shared<BlockHighlightState>();
            for (qsizetype end = std::min(perPass, code.size());; end = std::min(end + perPass, code.size())) {
                const QString grown = code.left(end);
                benchmark::DoNotOptimize(
                    QCoro::waitFor(incremental ? highlighter.highlightBlock(grown, colors, language, blockState)
                                               : highlighter.highlight(grown, colors)));
                ++passes;
                if (end == code.size())
                    break;
            }
        }
    }
    state.counters["passes"] = benchmark::Counter(double(passes) / double(state.iterations()));
    state.counters["rss_MiB"] = residentMebibytes();
}
BENCHMARK(BM_HighlightStreamedCodeReply)
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Args({0, 200})
    ->Args({1, 200})
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
