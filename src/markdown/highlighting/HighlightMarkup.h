#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace nemba {

// The highlighter's HTML read as text and nested elements. Only
// `<span class="...">`, `</span>` and the five entities highlight.js writes
// are markup; anything else stays text, so nothing it writes is ever shown as
// rich text.
struct HighlightMarkup
{
    struct Element
    {
        int parent = -1; // -1 for the root
        QStringList classes;
    };
    // A stretch of text and the innermost element it stands in.
    struct Piece
    {
        qsizetype start = 0;
        qsizetype length = 0;
        int element = 0;
    };

    QString text;
    // Element 0 is the root, the `code` element with class "hljs"; a parent
    // always comes before its children.
    std::vector<Element> elements;
    std::vector<Piece> pieces;

    [[nodiscard]] static HighlightMarkup parse(QStringView html);
    // All of `code` in the root element.
    [[nodiscard]] static HighlightMarkup plain(const QString &code);
};

} // namespace nemba
