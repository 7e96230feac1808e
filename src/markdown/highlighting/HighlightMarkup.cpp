/*
 * Reads highlighter HTML into plain text, a list of elements and the pieces of text that belong to
 * them. Both entry points start from a markup holding just the root element. The parser keeps a
 * stack of open spans and copies text out in stretches, flushing the pending stretch whenever it
 * meets a tag or an entity.
 */
#include "HighlightMarkup.h"

#include <array>
#include <utility>

namespace nemba {

namespace {

HighlightMarkup rootOnly()
{
    HighlightMarkup markup;
    markup.elements.push_back({-1, {QStringLiteral("hljs")}});
    return markup;
}

constexpr std::array<std::pair<QStringView, QChar>, 5> kEntities{{
    {u"&amp;", u'&'},
    {u"&lt;", u'<'},
    {u"&gt;", u'>'},
    {u"&quot;", u'"'},
    {u"&#x27;", u'\''},
}};

constexpr QStringView kSpanOpen = u"<span class=\"";
constexpr QStringView kSpanClose = u"</span>";

} // namespace

HighlightMarkup HighlightMarkup::plain(const QString &code)
{
    HighlightMarkup markup = rootOnly();
    markup.text = code;
    // Empty code yields no piece, matching parse, where empty stretches are skipped.
    if (!code.isEmpty())
        markup.pieces.push_back({0, code.size(), 0});
    return markup;
}

HighlightMarkup HighlightMarkup::parse(QStringView html)
{
    HighlightMarkup markup = rootOnly();
    markup.text.reserve(html.size());
    // Indices of the open elements, innermost last. The root at the bottom is not popped, so
    // back() has a value throughout.
    std::vector<int> open{0};
    auto append = [&](QStringView chars) {
        if (chars.isEmpty())
            return;
        const int element = open.back();
        // Extends the last piece if the text continues it in the same element: "a&lt;b" arrives in
        // three calls but becomes one piece of length 3.
        if (!markup.pieces.empty() && markup.pieces.back().element == element
            && markup.pieces.back().start + markup.pieces.back().length == markup.text.size())
            markup.pieces.back().length += chars.size();
        else
            markup.pieces.push_back({markup.text.size(), chars.size(), element});
        // Comes last because the start of a new piece is the text size before this append.
        markup.text += chars;
    };

    qsizetype i = 0;
    qsizetype textStart = 0;
    while (i < html.size()) {
        const QChar c = html[i];
        if (c == u'<') {
            const QStringView rest = html.mid(i);
            if (rest.startsWith(kSpanOpen)) {
                const qsizetype valueStart = i + kSpanOpen.size();
                const qsizetype quote = html.indexOf(u'"', valueStart);
                // Without a closing quote followed directly by ">" this is no tag, and the
                // characters stay text.
                if (quote >= 0 && quote + 1 < html.size() && html[quote + 1] == u'>') {
                    // The pending text stands before the tag, so it has to be stored while the
                    // outer element is still on the stack.
                    append(html.mid(textStart, i - textStart));
                    const QString classes = html.mid(valueStart, quote - valueStart).toString();
                    markup.elements.push_back({open.back(), classes.split(u' ', Qt::SkipEmptyParts)});
                    open.push_back(int(markup.elements.size()) - 1);
                    i = quote + 2;
                    textStart = i;
                    continue;
                }
            } else if (rest.startsWith(kSpanClose) && open.size() > 1) {
                // A closing tag with no span open does not get here and remains text.
                append(html.mid(textStart, i - textStart));
                open.pop_back();
                i += kSpanClose.size();
                textStart = i;
                continue;
            }
        } else if (c == u'&') {
            const QStringView rest = html.mid(i);
            bool matched = false;
            for (const auto &[entity, character] : kEntities) {
                if (rest.startsWith(entity)) {
                    append(html.mid(textStart, i - textStart));
                    // Decoded text is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
                    append(QStringView(&character, 1));
                    i += entity.size();
                    textStart = i;
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        ++i;
    }
    // Stores what follows the last tag or entity. Spans left open need no closing step.
    append(html.mid(textStart));
    return markup;
}

} // namespace nemba
