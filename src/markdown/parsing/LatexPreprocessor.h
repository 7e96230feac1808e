#pragma once

#include <QString>

#include <optional>
#include <set>

namespace nemba {

// Which LaTeX delimiter forms are rewritten before parsing.
enum class LatexMatching { inlineSlashBracket, blockDollar, blockSlashBracket };

[[nodiscard]] QString rawValue(LatexMatching rule);
[[nodiscard]] std::optional<LatexMatching> latexMatchingFromRaw(const QString &text);

using LatexMatchingRules = std::set<LatexMatching>;

// Rewrites display formulas ("$$" lines, "\[ ... \]") into "blockmath"
// fenced code blocks and inline formulas ("\( ... \)") into code spans,
// normalising a few commands inside them. Works on the raw text, without
// knowing its Markdown structure.
class LatexPreprocessor
{
public:
    [[nodiscard]] static QString preprocess(const QString &text, const LatexMatchingRules &rules);

    // `preprocess`, and how much of the text's start is settled: for any
    // text that goes on from `text`, its pre-processed form is that of
    // text.left(settled) (here output.left(settledOutput)) followed by that
    // of the rest. The settled start ends at a line's start and leaves every
    // formula whose closing delimiter may still come in the rest.
    struct Settling
    {
        QString output;
        qsizetype settled = 0;
        qsizetype settledOutput = 0;
    };
    [[nodiscard]] static Settling preprocessSettling(const QString &text, const LatexMatchingRules &rules);
    [[nodiscard]] static QString replaceBlockMath(const QString &text, const LatexMatchingRules &rules);
    [[nodiscard]] static QString replaceInlineMath(const QString &text, const LatexMatchingRules &rules);
    [[nodiscard]] static QString blockMathFence(const QString &indent, const QString &body);
    [[nodiscard]] static QString inlineMathSpan(const QString &body);
    [[nodiscard]] static QString normalizeLatex(QString latex);
    // Whether the formula nests groups ("{...}", "\left ... \right",
    // "\begin ... \end") more than `levels` deep: MathJax's work and memory
    // grow steeply with the nesting.
    [[nodiscard]] static bool nestsDeeperThan(QStringView latex, int levels);
};

} // namespace nemba
