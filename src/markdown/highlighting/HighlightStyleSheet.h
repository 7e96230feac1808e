#pragma once

#include "HighlightMarkup.h"

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace nemba {

// Highlighted code: the text with its colour, bold and italic runs.
struct HighlightedCode
{
    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        std::optional<QColor> color;
        bool bold = false;
        bool italic = false;

        friend bool operator==(const Run &, const Run &) = default;
    };

    QString text;
    std::vector<Run> runs; // covering the text, neighbours unequal

    friend bool operator==(const HighlightedCode &, const HighlightedCode &) = default;
};

// A highlight.js theme sheet, reduced to what colours code: selectors made of
// `code`, `span` and classes, compound (`.hljs-title.class_`) and descendant
// (`.hljs-class .hljs-title`), and the properties color, font-weight and
// font-style. Rules with any other selector are skipped; the cascade is CSS's
// (specificity, then order; unset properties inherit).
class HighlightStyleSheet
{
public:
    [[nodiscard]] static HighlightStyleSheet parse(QStringView css);

    struct Style
    {
        std::optional<QColor> color;
        std::optional<bool> bold;
        std::optional<bool> italic;

        friend bool operator==(const Style &, const Style &) = default;
    };

    // The computed style of every element of `markup`, by index.
    [[nodiscard]] std::vector<Style> computedStyles(const HighlightMarkup &markup) const;
    [[nodiscard]] HighlightedCode apply(const HighlightMarkup &markup) const;

    // A CSS colour: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() or a name.
    [[nodiscard]] static std::optional<QColor> parseColor(QStringView value);

private:
    struct Compound
    {
        QString tag; // empty: any
        QStringList classes;
    };
    struct Selector
    {
        std::vector<Compound> compounds; // outermost first
        int classCount = 0;
        int tagCount = 0;
    };
    struct Rule
    {
        std::vector<Selector> selectors;
        Style style;
    };

    [[nodiscard]] static bool matches(const Selector &selector, const HighlightMarkup &markup, int element);

    std::vector<Rule> m_rules;
};

} // namespace nemba
