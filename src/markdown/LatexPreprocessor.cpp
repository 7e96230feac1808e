/*
 * Rewrites the math delimiters in Markdown source into code syntax, so that a Markdown parser
 * keeps each formula as literal text. preprocess() passes the text through the block rules and
 * hands that result to the inline rule. Every matched body goes through normalizeLatex() and is
 * then wrapped, display math in a fence and inline math in a code span. The rule set decides which
 * delimiters are touched, and text without them comes back unchanged. nestsDeeperThan() stands
 * apart from this path and only measures how deeply a formula nests.
 */
#include "LatexPreprocessor.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <functional>

namespace nemba {

namespace {

// "(*ANY)" lets the line anchors work at CR, CRLF and the Unicode separators
// as well as at LF.
const QRegularExpression &blockDollarPattern()
{
    // The opening "$$" must be the first thing on its line after blanks, and the closing one the
    // last on its line, so "costs $$x$$ here" is left alone. The body is lazy and may span lines,
    // so it ends at the first closing pair that fits. Group 1 is the indent, group 2 the body.
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)^(\h*)\$\$([\s\S]+?)\h*\$\$\h*$)"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &blockBracketPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)^(\h*)\\\[([\s\S]+?)\h*\\\]\h*$)"),
                                            QRegularExpression::MultilineOption);
    return pattern;
}

const QRegularExpression &inlinePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((*ANY)\\\(([\s\S]+?)\\\))"));
    return pattern;
}

const QRegularExpression &bigDelimiterPattern()
{
    // Alternatives are tried from left to right, so the bare \big has to stand last: "\bigl("
    // becomes "(", while \big in front would leave "l(".
    static const QRegularExpression pattern(
        QStringLiteral(R"(\\bigl|\\biggl|\\Bigl|\\Biggl|\\bigr|\\biggr|\\Bigr|\\Biggr|\\big)"));
    return pattern;
}

// Match offsets refer to the unmodified text, so the result is built separately from the gaps
// between matches and the computed replacements. Replacement text is not searched again in the
// same pass.
QString replaceAll(const QString &text, const QRegularExpression &pattern,
                   const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    auto matches = pattern.globalMatch(text);
    if (!matches.hasNext())
        return text;
    QString result;
    result.reserve(text.size() + 64);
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

// Covers LF, VT, FF and CR as one range, then NEL and the two Unicode separators. This is the set
// the "(*ANY)" anchors accept and should stay in step with it.
bool isLineBreak(QChar c)
{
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

// Inverts rawValue() by trying each rule, so the names are spelled in one place. The comparison is
// exact and case-sensitive. A new rule must also join this list, or its name yields nullopt.
std::optional<LatexMatching> latexMatchingFromRaw(const QString &text)
{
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

QString LatexPreprocessor::replaceBlockMath(const QString &text, const LatexMatchingRules &rules)
{
    const auto fence = [](const QRegularExpressionMatch &match) {
        return blockMathFence(match.captured(1), match.captured(2));
    };
    QString result = text;
    // The plain substring test spares text without the delimiter a regular expression run.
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
    // Only line breaks are trimmed here. Leading blanks on the formula's first line stay, because
    // they may be its indentation.
    qsizetype begin = 0;
    qsizetype end = body.size();
    while (begin < end && isLineBreak(body[begin]))
        ++begin;
    while (end > begin && isLineBreak(body[end - 1]))
        --end;
    const QString formula = normalizeLatex(body.mid(begin, end - begin));
    // A body that starts with a line feed has its formula on a line that already carries its own
    // indentation. Otherwise the formula stood right behind the delimiter and needs the indent
    // added: "  $$x$$" gives "  ```blockmath", "  x" and "  ```".
    const QString secondLinePrefix = body.startsWith(QLatin1Char('\n')) ? QString() : indent;
    return indent + QStringLiteral("```blockmath\n") + secondLinePrefix + formula + QLatin1Char('\n') + indent
        + QStringLiteral("```");
}

QString LatexPreprocessor::inlineMathSpan(const QString &body)
{
    // The delimiters stay inside the backticks: \(a'\) becomes `\(a^\prime\)`.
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
    // The pairs run in order over the whole string, each seeing the output of those before it.
    // Dropping \boxed leaves its braces, so "\boxed{x}" becomes "{x}". An existing \ldots is not
    // hit by the \dots pair, since its backslash is followed by "l".
    for (const auto &[find, replace] : kReplacements)
        latex.replace(QLatin1String(find), QLatin1String(replace));
    if (latex.contains(QStringLiteral("\\big")) || latex.contains(QStringLiteral("\\Big")))
        latex.remove(bigDelimiterPattern());
    return latex;
}

// Braces, \left and \begin share one counter, and the scan stops at the first opening beyond the
// limit. With levels 1, "{a}" gives false and "{{a}}" gives true. It is a loop without recursion,
// so deep input costs no stack.
bool LatexPreprocessor::nestsDeeperThan(QStringView latex, int levels)
{
    int depth = 0;
    for (qsizetype i = 0; i < latex.size(); ++i) {
        const QChar c = latex[i];
        if (c == u'{') {
            if (++depth > levels)
                return true;
        } else if (c == u'}') {
            // Clamping keeps stray closers from hiding later depth: with levels 1, "}}{{" still
            // reaches 2 and returns true.
            depth = std::max(depth - 1, 0);
        } else if (c == u'\\' && i + 1 < latex.size()) {
            qsizetype end = i + 1;
            while (end < latex.size() && latex[end].isLetter())
                ++end;
            // A control symbol ("\{") is one character and opens nothing.
            const QStringView name = end == i + 1 ? latex.mid(i + 1, 1) : latex.mid(i + 1, end - i - 1);
            // Leaves i on the last character of the command, and the loop's own increment steps
            // past it. For "\{" this skips the brace, so it is not counted.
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
                // Without a closing brace the rest is taken as the name, which ends the scan.
                i = close < 0 ? latex.size() : close;
            }
        }
    }
    return false;
}

} // namespace nemba
