/*
 * Applies a small part of CSS to highlighted code: colour, bold and italic, selected by tags,
 * classes and descendant steps. parse turns a style sheet into rules and leaves out what it does
 * not support. computedStyles then ranks the matching rules for each element and inherits what is
 * unset from the parent, and apply turns the pieces of the markup into runs of text with a style.
 * Rules keep their source order in m_rules, since that order settles ties.
 */
#include "HighlightStyleSheet.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace nemba {

namespace {

QString withoutComments(QStringView css)
{
    QString out;
    out.reserve(css.size());
    qsizetype i = 0;
    while (i < css.size()) {
        if (css.mid(i).startsWith(u"/*")) {
            const qsizetype end = css.indexOf(u"*/", i + 2);
            // A comment that is never closed swallows the rest of the sheet.
            if (end < 0)
                break;
            i = end + 2;
            out += u' ';
            continue;
        }
        out += css[i++];
    }
    return out;
}

// The markup stores no tag names; they follow from the index, as element 0 is the root and the
// others come from spans.
QStringView elementTag(int element)
{
    return element == 0 ? QStringView(u"code") : QStringView(u"span");
}

// nullopt means the value was not understood. The property then counts as not declared, so another
// rule or the parent can supply it.
std::optional<bool> parseWeight(QStringView value)
{
    if (value == u"bold" || value == u"bolder")
        return true;
    if (value == u"normal" || value == u"lighter")
        return false;
    bool ok = false;
    const int number = value.toInt(&ok);
    // Numeric weights become bold from 600 up: 500 is normal, 700 is bold.
    if (ok)
        return number >= 600;
    return std::nullopt;
}

std::optional<bool> parseFontStyle(QStringView value)
{
    if (value == u"italic" || value == u"oblique")
        return true;
    if (value == u"normal")
        return false;
    return std::nullopt;
}

} // namespace

std::optional<QColor> HighlightStyleSheet::parseColor(QStringView value)
{
    // Hex values are read here and not by QColor because CSS puts alpha last (#RRGGBBAA), while Qt
    // reads eight digits as #AARRGGBB.
    if (value.startsWith(u'#')) {
        const QStringView hex = value.mid(1);
        bool ok = false;
        const uint number = hex.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        // Index counts digits from the left. Multiplying by 17 doubles a hex digit, as CSS does
        // for the short form: "#f80" gives 255, 136, 0.
        auto digit = [&](int index) { return int((number >> (4 * (hex.size() - 1 - index))) & 0xF) * 17; };
        // Index is the position of the first digit of the pair: in "#ff8000", pair(2) shifts by 8
        // bits and gives 0x80, or 128.
        auto pair = [&](int index) { return int((number >> (4 * (hex.size() - 2 - index))) & 0xFF); };
        switch (hex.size()) {
        case 3:
            return QColor(digit(0), digit(1), digit(2));
        case 4:
            return QColor(digit(0), digit(1), digit(2), digit(3));
        case 6:
            return QColor(pair(0), pair(2), pair(4));
        case 8:
            return QColor(pair(0), pair(2), pair(4), pair(6));
        default:
            return std::nullopt;
        }
    }
    if (value.startsWith(u"rgb")) {
        const qsizetype open = value.indexOf(u'(');
        const qsizetype close = value.lastIndexOf(u')');
        if (open < 0 || close < open)
            return std::nullopt;
        // Splitting at spaces, commas and slashes accepts both notations: "1, 2, 3, 0.5" and "1 2
        // 3 / 50%" each give four parts.
        static const QRegularExpression separators(QStringLiteral("[\\s,/]+"));
        const QStringList parts = value.mid(open + 1, close - open - 1).toString().split(separators, Qt::SkipEmptyParts);
        if (parts.size() != 3 && parts.size() != 4)
            return std::nullopt;
        int channels[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            // Out-of-range integers are clamped, so 300 becomes 255. Text that is no integer
            // clears ok and rejects the whole colour.
            channels[i] = std::clamp(parts[i].toInt(&ok), 0, 255);
            if (!ok)
                return std::nullopt;
        }
        double alpha = 1;
        if (parts.size() == 4) {
            bool ok = false;
            // A percentage is divided by 100, so "50%" gives 0.5; a plain number is taken as it
            // is. The clamp to 0 and 1 follows below.
            alpha = parts[3].endsWith(u'%') ? QStringView(parts[3]).chopped(1).toDouble(&ok) / 100
                                            : parts[3].toDouble(&ok);
            if (!ok)
                return std::nullopt;
        }
        QColor color(channels[0], channels[1], channels[2]);
        color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        return color;
    }
    if (QColor::isValidColorName(value))
        return QColor::fromString(value);
    return std::nullopt;
}

HighlightStyleSheet HighlightStyleSheet::parse(QStringView source)
{
    HighlightStyleSheet sheet;
    const QString css = withoutComments(source);
    // An optional tag followed by any number of classes, such as "span.a.b". Combinators like ">",
    // ids, pseudo-classes and "*" do not match and make their selector unsupported.
    static const QRegularExpression compoundPattern(QStringLiteral("^([a-zA-Z][a-zA-Z0-9-]*)?((?:\\.[-_a-zA-Z0-9]+)*)$"));
    qsizetype i = 0;
    while (i < css.size()) {
        const qsizetype open = css.indexOf(u'{', i);
        if (open < 0)
            break;
        const QStringView prelude = QStringView(css).mid(i, open - i).trimmed();
        // Skip at-rules with their whole block; nested braces count.
        if (prelude.startsWith(u'@')) {
            int depth = 0;
            qsizetype j = open;
            for (; j < css.size(); ++j) {
                if (css[j] == u'{')
                    ++depth;
                else if (css[j] == u'}' && --depth == 0)
                    break;
            }
            // If the block is never closed, j stands at the end of the text and the outer loop
            // ends.
            i = j + 1;
            continue;
        }
        const qsizetype close = css.indexOf(u'}', open);
        if (close < 0)
            break;
        const QStringView body = QStringView(css).mid(open + 1, close - open - 1);
        i = close + 1;

        Rule rule;
        for (QStringView declaration : body.split(u';')) {
            const qsizetype colon = declaration.indexOf(u':');
            if (colon < 0)
                continue;
            const QString property = declaration.left(colon).trimmed().toString().toLower();
            QString value = declaration.mid(colon + 1).trimmed().toString();
            // The marker is removed so that the value itself can be read; it has no influence on
            // the ranking.
            value.remove(QStringLiteral("!important"));
            value = value.trimmed().toLower();
            if (property == u"color")
                rule.style.color = parseColor(value);
            else if (property == u"font-weight")
                rule.style.bold = parseWeight(value);
            else if (property == u"font-style")
                rule.style.italic = parseFontStyle(value);
        }
        // Rules that set none of the three properties are dropped before their selectors are
        // parsed. The remaining rules keep their relative order, which is what the ranking needs.
        if (rule.style == Style())
            continue;

        // Each selector of the list stands alone: in "a:hover, .hljs" the first is dropped and the
        // second still carries the style.
        for (QStringView text : prelude.split(u',')) {
            Selector selector;
            bool supported = true;
            static const QRegularExpression whitespace(QStringLiteral("\\s+"));
            const QStringList parts = text.trimmed().toString().split(whitespace, Qt::SkipEmptyParts);
            for (const QString &part : parts) {
                const auto match = compoundPattern.match(part);
                if (!match.hasMatch()) {
                    supported = false;
                    break;
                }
                Compound compound;
                compound.tag = match.captured(1).toLower();
                compound.classes = match.captured(2).split(u'.', Qt::SkipEmptyParts);
                // These counts are the specificity, summed over all compounds: "code.hljs .x" has
                // two classes and one tag.
                selector.classCount += int(compound.classes.size());
                selector.tagCount += compound.tag.isEmpty() ? 0 : 1;
                selector.compounds.push_back(std::move(compound));
            }
            if (supported && !selector.compounds.empty())
                rule.selectors.push_back(std::move(selector));
        }
        if (!rule.selectors.empty())
            sheet.m_rules.push_back(std::move(rule));
    }
    return sheet;
}

// Tests a selector from right to left: the last compound has to fit the element itself, the
// earlier ones its ancestors. The selector needs at least one compound, which parse ensures by
// dropping empty ones.
bool HighlightStyleSheet::matches(const Selector &selector, const HighlightMarkup &markup, int element)
{
    auto fits = [&](const Compound &compound, int index) {
        if (!compound.tag.isEmpty() && compound.tag != elementTag(index))
            return false;
        const QStringList &classes = markup.elements[size_t(index)].classes;
        return std::all_of(compound.classes.begin(), compound.classes.end(),
                           [&](const QString &name) { return classes.contains(name); });
    };
    auto compound = selector.compounds.rbegin();
    if (!fits(*compound, element))
        return false;
    // Descendant steps: the nearest fitting ancestor is always the best choice.
    int ancestor = markup.elements[size_t(element)].parent;
    for (++compound; compound != selector.compounds.rend(); ++compound) {
        while (ancestor >= 0 && !fits(*compound, ancestor))
            ancestor = markup.elements[size_t(ancestor)].parent;
        if (ancestor < 0)
            return false;
        // Continues above the ancestor just used, so one element cannot serve two compounds: ".a
        // .a" needs two nested elements with that class.
        ancestor = markup.elements[size_t(ancestor)].parent;
    }
    return true;
}

std::vector<HighlightStyleSheet::Style> HighlightStyleSheet::computedStyles(const HighlightMarkup &markup) const
{
    // One style per element under the same index. Walking upwards from 0 works because parents
    // come before their children, so a parent's style is finished when a child inherits from it.
    std::vector<Style> styles(markup.elements.size());
    for (size_t element = 0; element < markup.elements.size(); ++element) {
        // Winning declaration per property: highest specificity, then latest.
        using Rank = std::tuple<int, int, size_t>;
        std::optional<Rank> colorRank, boldRank, italicRank;
        Style own;
        for (size_t order = 0; order < m_rules.size(); ++order) {
            const Rule &rule = m_rules[order];
            for (const Selector &selector : rule.selectors) {
                if (!matches(selector, markup, int(element)))
                    continue;
                // Tuples compare from left to right: two classes beat one class with three tags,
                // and rule order counts just when both numbers are equal.
                const Rank rank{selector.classCount, selector.tagCount, order};
                auto take = [&](const auto &value, auto &target, std::optional<Rank> &best) {
                    // Each property has its own best rank, so the colour may come from one rule
                    // and the weight from another. A rule that leaves the property unset does not
                    // compete, and <= lets the later of two equally specific rules win.
                    if (value && (!best || *best <= rank)) {
                        target = value;
                        best = rank;
                    }
                };
                take(rule.style.color, own.color, colorRank);
                take(rule.style.bold, own.bold, boldRank);
                take(rule.style.italic, own.italic, italicRank);
            }
        }
        const int parent = markup.elements[element].parent;
        if (parent >= 0) {
            const Style &inherited = styles[size_t(parent)];
            // Just unset properties are inherited. An explicit "font-weight: normal" is a set
            // value of false and so stops bold coming from the parent.
            if (!own.color)
                own.color = inherited.color;
            if (!own.bold)
                own.bold = inherited.bold;
            if (!own.italic)
                own.italic = inherited.italic;
        }
        styles[element] = own;
    }
    return styles;
}

HighlightedCode HighlightStyleSheet::apply(const HighlightMarkup &markup) const
{
    const std::vector<Style> styles = computedStyles(markup);
    HighlightedCode code;
    code.text = markup.text;
    for (const HighlightMarkup::Piece &piece : markup.pieces) {
        const Style &style = styles[size_t(piece.element)];
        // Here unset and false become the same for bold and italic, since inheritance is finished.
        // The colour is passed on as it is, even if unset.
        HighlightedCode::Run run{piece.start, piece.length, style.color, style.bold.value_or(false),
                                 style.italic.value_or(false)};
        if (!code.runs.empty()) {
            HighlightedCode::Run &last = code.runs.back();
            // Adjoining pieces that look alike are merged even when they come from different
            // elements: runs of 3 and 4 characters with equal style become one of 7.
            if (last.color == run.color && last.bold == run.bold && last.italic == run.italic
                && last.start + last.length == run.start) {
                last.length += run.length;
                continue;
            }
        }
        code.runs.push_back(run);
    }
    return code;
}

} // namespace nemba
