/*
 * Finds display and inline formulas in raw text with regular expressions and wraps them in fences
 * and code spans, which keeps Markdown's escape and emphasis rules away from their contents.
 * Dollar blocks, bracket blocks and inline formulas are handled in that order, each pass reading
 * the output of the one before. The settling variant runs the same passes but records where each
 * replacement lay, then walks backwards to a line start that cuts through no formula, open or
 * finished. Both routes must keep the same order and patterns, or their outputs would differ. A
 * separate scan measures how deeply a formula nests.
 */
#include "LatexPreprocessor.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace nemba {

namespace {

// "(*ANY)" lets the line anchors work at CR, CRLF and the Unicode separators
// as well as at LF.
const QRegularExpression &blockDollarPattern()
{
    // Group 1 is the indent, group 2 the body of at least one character, line breaks included. A
    // closing "$$" counts only when nothing but blanks follows on its line: in "$$a$$ b" the
    // second pair is taken as body and the search goes on.
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)^(\h*)\$\$([\s\S]+?)\h*\$\$\h*$)"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &blockBracketPattern()
{
    // The groups are numbered as in the dollar pattern, so one callback can build the fence for
    // both.
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)^(\h*)\\\[([\s\S]+?)\h*\\\]\h*$)"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &inlinePattern()
{
    // Without line anchors a formula may start in mid-line, and it may still run over line breaks.
    // The lazy body ends at the first "\)" that has at least one character before it.
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)\\\(([\s\S]+?)\\\))"));
    return pattern;
}

const QRegularExpression &bigDelimiterPattern()
{
    // Only the sizing command goes, its delimiter stays: "\bigl(x\bigr)" becomes "(x)".
    static const QRegularExpression pattern(
        QStringLiteral(R"(\\(?:bigl|biggl|Bigl|Biggl|bigr|biggr|Bigr|Biggr|big)(?![A-Za-z]))"));
    return pattern;
}

bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Replaces each `find` in `latex`, a command (a backslash and letters) only
// where its name ends: \dots must not make \dotsb an unknown \ldotsb, nor
// \big take the start of \bigcup.
void replaceCommand(QString &latex, QLatin1String find, QLatin1String replace)
{
    // A plain character such as "'" has no name that could go on, so the letter test is for
    // commands alone.
    const bool command = find.startsWith(u'\\');
    for (qsizetype at = latex.indexOf(find); at >= 0; at = latex.indexOf(find, at)) {
        const qsizetype end = at + find.size();
        if (command && end < latex.size() && isLetter(latex.at(end))) {
            at = end;
            continue;
        }
        latex.replace(at, find.size(), replace);
        // The search resumes behind the inserted text, which is therefore never rewritten by the
        // same rule.
        at += replace.size();
    }
}

QString replaceAll(const QString &text, const QRegularExpression &pattern,
                   const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    auto matches = pattern.globalMatch(text);
    if (!matches.hasNext())
        return text;
    QString result;
    result.reserve(text.size() + 64);
    // `last` is where the text not yet copied begins; the stretches between matches go over
    // unchanged.
    qsizetype last = 0;
    while (matches.hasNext()) {
        const auto match = matches.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += replacement(match);
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

bool isLineBreak(QChar c)
{
    // The single characters that "(*ANY)" takes as line ends; CRLF is covered because both of its
    // characters are in the range.
    const ushort u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString rawValue(LatexMatching rule)
{
    switch (rule) {
    case LatexMatching::inlineSlashBracket:
        return QStringLiteral("inlineSlashBracket");
    case LatexMatching::blockDollar:
        return QStringLiteral("blockDollar");
    case LatexMatching::blockSlashBracket:
        return QStringLiteral("blockSlashBracket");
    }
    return {};
}

std::optional<LatexMatching> latexMatchingFromRaw(const QString &text)
{
    // Names are compared through rawValue, case-sensitively, so the two directions cannot drift
    // apart. A new rule must join this list as well, or its name would give nullopt.
    for (auto rule : {LatexMatching::inlineSlashBracket, LatexMatching::blockDollar, LatexMatching::blockSlashBracket}) {
        if (rawValue(rule) == text)
            return rule;
    }
    return std::nullopt;
}

QString LatexPreprocessor::preprocess(const QString &text, const LatexMatchingRules &rules)
{
    return replaceInlineMath(replaceBlockMath(text, rules), rules);
}

namespace {

// One replacement of a pass: where it was in the pass's input and output.
struct LatexReplacement
{
    // Both ranges are half-open: an end is the position after the last character.
    qsizetype inStart = 0;
    qsizetype inEnd = 0;
    qsizetype outStart = 0;
    qsizetype outEnd = 0;
};

// One pass over the text with its replacements, and the first place from
// which its pattern might still match once more text comes: its opening
// delimiter after the last replacement (the text's end when there is none).
struct LatexPass
{
    QString output;
    // Kept in text order and without overlap, which lets the lookups below stop at the first
    // replacement beyond the position.
    std::vector<LatexReplacement> replacements;
    qsizetype openFrom = 0;

    // A position of the input in the output; nullopt inside a replacement.
    [[nodiscard]] std::optional<qsizetype> toOutput(qsizetype at) const
    {
        qsizetype shift = 0;
        for (const LatexReplacement &r : replacements) {
            if (at <= r.inStart)
                break;
            if (at < r.inEnd)
                return std::nullopt;
            // An assignment, not a sum: the ends are absolute positions, so their difference
            // already includes earlier replacements. If 0..5 grew to 0..18, the shift is 13 and
            // input position 6 becomes 19.
            shift = r.outEnd - r.inEnd;
        }
        return at + shift;
    }
    // A position of the output in the input; inside a replacement, its start.
    [[nodiscard]] qsizetype toInput(qsizetype at) const
    {
        qsizetype shift = 0;
        for (const LatexReplacement &r : replacements) {
            if (at <= r.outStart)
                break;
            if (at < r.outEnd)
                return r.inStart;
            shift = r.outEnd - r.inEnd;
        }
        return at - shift;
    }
    // The replacement that holds `at` strictly inside, if any.
    [[nodiscard]] const LatexReplacement *around(qsizetype at) const
    {
        for (const LatexReplacement &r : replacements) {
            // Both borders count as outside, just as in toOutput; preprocessSettling relies on the
            // two agreeing.
            if (at <= r.inStart)
                break;
            if (at < r.inEnd)
                return &r;
        }
        return nullptr;
    }
};

LatexPass latexPass(const QString &text, bool enabled, QLatin1StringView opener, const QRegularExpression &pattern,
                    const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    LatexPass pass;
    // A pass with nothing to do still gives a valid result: no replacements and nothing pending.
    // Half an opener at the text's end needs no care, since it lies on the unfinished last line,
    // behind any cut.
    if (!enabled || !text.contains(opener)) {
        pass.output = text;
        pass.openFrom = text.size();
        return pass;
    }
    auto matches = pattern.globalMatch(text);
    pass.output.reserve(text.size() + 64);
    qsizetype last = 0;
    while (matches.hasNext()) {
        const auto match = matches.next();
        pass.output += QStringView(text).mid(last, match.capturedStart() - last);
        const qsizetype outStart = pass.output.size();
        pass.output += replacement(match);
        pass.replacements.push_back({match.capturedStart(), match.capturedEnd(), outStart, pass.output.size()});
        last = match.capturedEnd();
    }
    pass.output += QStringView(text).mid(last);
    // Openers before the last match are settled, as its closing delimiter would have served them
    // too. Line anchors are ignored here, so a "$$" in mid-line also counts as open, which can
    // only make the settled part shorter.
    const qsizetype open = text.indexOf(opener, last);
    pass.openFrom = open < 0 ? text.size() : open;
    return pass;
}

// The last place at or before `bound` where a line starts and a later line
// break cannot join the one before it; 0 when there is none.
qsizetype latexLineStartBefore(const QString &text, qsizetype bound)
{
    for (qsizetype at = std::min(bound, text.size()); at > 0; --at) {
        const QChar before = text[at - 1];
        // A "\r" at the very end may still become "\r\n", so "a\r" gives 0 while "a\rb" gives 2.
        if (before == u'\n' || (before == u'\r' && at < text.size() && text[at] != u'\n'))
            return at;
    }
    return 0;
}

} // namespace

LatexPreprocessor::Settling LatexPreprocessor::preprocessSettling(const QString &text, const LatexMatchingRules &rules)
{
    const auto fence = [](const QRegularExpressionMatch &match) {
        return blockMathFence(match.captured(1), match.captured(2));
    };
    std::array<LatexPass, 3> passes;
    passes[0] = latexPass(text, rules.contains(LatexMatching::blockDollar), QLatin1StringView("$$"),
                          blockDollarPattern(), fence);
    passes[1] = latexPass(passes[0].output, rules.contains(LatexMatching::blockSlashBracket),
                          QLatin1StringView("\\["), blockBracketPattern(), fence);
    passes[2] = latexPass(passes[1].output, rules.contains(LatexMatching::inlineSlashBracket),
                          QLatin1StringView("\\("), inlinePattern(),
                          [](const QRegularExpressionMatch &match) { return inlineMathSpan(match.captured(1)); });
    // A position of pass `k`'s input back in the text, inside a replacement its start.
    const auto toText = [&passes](std::size_t k, qsizetype at) {
        // The input of pass k is the output of pass k - 1, so the passes are undone from the last
        // to the first.
        for (std::size_t i = k; i > 0; --i)
            at = passes[i - 1].toInput(at);
        return at;
    };
    Settling settling{passes[2].output, 0, 0};
    qsizetype bound = text.size();
    for (;;) {
        // For "a\n$$x\ny" the first cut is 6, behind the opener at 2. The bound drops to 2, where
        // a line also starts, and 2 is settled.
        const qsizetype cut = latexLineStartBefore(text, bound);
        if (cut == 0)
            return settling;
        qsizetype at = cut;
        std::optional<qsizetype> tooLate;
        for (std::size_t k = 0; k < passes.size() && !tooLate; ++k) {
            const LatexPass &pass = passes[k];
            // A cut exactly at the opener is fine, because the formula then falls wholly into the
            // rest.
            if (at > pass.openFrom) {
                tooLate = toText(k, pass.openFrom);
            } else if (const LatexReplacement *inside = pass.around(at)) {
                tooLate = toText(k, inside->inStart);
            } else {
                // Has a value because `around` found no replacement here. From now on `at` is a
                // position in the next pass's input.
                at = *pass.toOutput(at);
            }
        }
        if (!tooLate) {
            settling.settled = cut;
            settling.settledOutput = at;
            return settling;
        }
        // The `cut - 1` moves the bound back in every round, so the loop ends.
        bound = std::min(*tooLate, cut - 1);
    }
}

QString LatexPreprocessor::replaceBlockMath(const QString &text, const LatexMatchingRules &rules)
{
    const auto fence = [](const QRegularExpressionMatch &match) {
        return blockMathFence(match.captured(1), match.captured(2));
    };
    QString result = text;
    if (rules.contains(LatexMatching::blockDollar) && result.contains(QStringLiteral("$$")))
        result = replaceAll(result, blockDollarPattern(), fence);
    if (rules.contains(LatexMatching::blockSlashBracket) && result.contains(QStringLiteral("\\[")))
        result = replaceAll(result, blockBracketPattern(), fence);
    return result;
}

QString LatexPreprocessor::replaceInlineMath(const QString &text, const LatexMatchingRules &rules)
{
    if (!rules.contains(LatexMatching::inlineSlashBracket) || !text.contains(QStringLiteral("\\(")))
        return text;
    return replaceAll(text, inlinePattern(),
                      [](const QRegularExpressionMatch &match) { return inlineMathSpan(match.captured(1)); });
}

QString LatexPreprocessor::blockMathFence(const QString &indent, const QString &body)
{
    qsizetype begin = 0;
    qsizetype end = body.size();
    // Only line breaks are stripped, as leading blanks may be the formula's own indent. A body of
    // nothing but breaks leaves an empty formula.
    while (begin < end && isLineBreak(body[begin]))
        ++begin;
    while (end > begin && isLineBreak(body[end - 1]))
        --end;
    const QString formula = normalizeLatex(body.mid(begin, end - begin));
    // A body that starts on its own line brings its indent along, while one that follows the
    // opener needs it added: "  $$x$$" puts "  x" between the fences.
    const QString secondLinePrefix = body.startsWith(QLatin1Char('\n')) ? QString() : indent;
    return indent + QStringLiteral("```blockmath\n") + secondLinePrefix + formula + QLatin1Char('\n') + indent
        + QStringLiteral("```");
}

QString LatexPreprocessor::inlineMathSpan(const QString &body)
{
    // The delimiters stay inside the backticks, so the span can still be told from ordinary code.
    return QStringLiteral("`\\(") + normalizeLatex(body) + QStringLiteral("\\)`");
}

QString LatexPreprocessor::normalizeLatex(QString latex)
{
    static const std::array<std::pair<const char *, const char *>, 8> kReplacements{{
        {"\\boxed", ""},
        {"\\dfrac", "\\frac"},
        {"\\tfrac", "\\frac"},
        {"'", "^\\prime"},
        {"\\overrightarrow", "\\vec"},
        {"\\implies", "\\Rightarrow"},
        {"\\rightleftharpoons", "\\Leftrightarrow"},
        {"\\dots", "\\ldots"},
    }};
    // No replacement contains a search text of a later entry, so one round is enough.
    for (const auto &[find, replace] : kReplacements)
        replaceCommand(latex, QLatin1String(find), QLatin1String(replace));
    // A cheap test before the regular expression; it also lets "\bigcup" through, which the
    // pattern then leaves alone.
    if (latex.contains(QStringLiteral("\\big")) || latex.contains(QStringLiteral("\\Big")))
        latex.remove(bigDelimiterPattern());
    return latex;
}

bool LatexPreprocessor::nestsDeeperThan(QStringView latex, int levels)
{
    int depth = 0;
    for (qsizetype i = 0; i < latex.size(); ++i) {
        const QChar c = latex[i];
        if (c == u'{') {
            if (++depth > levels)
                return true;
        } else if (c == u'}') {
            // A stray closer must not go below zero, or it would hide a later level: "}{" still
            // counts one.
            depth = std::max(depth - 1, 0);
        } else if (c == u'\\' && i + 1 < latex.size()) {
            qsizetype end = i + 1;
            while (end < latex.size() && latex[end].isLetter())
                ++end;
            // A control symbol ("\{") is one character and opens nothing.
            const QStringView name = end == i + 1 ? latex.mid(i + 1, 1) : latex.mid(i + 1, end - i - 1);
            // Leaves `i` on the name's last character. In "\left\{" the command opens a level and
            // the escaped brace is passed over.
            i += name.size();
            if (name == u"left" || name == u"begin") {
                if (++depth > levels)
                    return true;
            } else if (name == u"right" || name == u"end") {
                depth = std::max(depth - 1, 0);
            }
            // An environment's name is no group of its own.
            if ((name == u"begin" || name == u"end") && i + 1 < latex.size() && latex[i + 1] == u'{') {
                const qsizetype close = latex.indexOf(u'}', i + 1);
                // Jumps to the closing brace of the name, so "\begin{a}{x}" reaches depth 2, not
                // 3. An unclosed name ends the scan.
                i = close < 0 ? latex.size() : close;
            }
        }
    }
    return false;
}

} // namespace nemba
