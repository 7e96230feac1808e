#pragma once

// Heavy Markdown for the benches: a few bytes that cost the views much.
#include <QString>

namespace nemba::bench {

// A one-row matrix of `cells` digits (1,000 or fewer) or subscripted
// letters: a few kilobytes of formula that typeset tens or hundreds of
// thousands of pixels wide.
inline QString wideMatrix(int cells)
{
    QString latex = QStringLiteral("\\begin{matrix} ");
    for (int cell = 0; cell < cells; ++cell)
        latex += cells <= 1000 ? QStringLiteral("%1 & ").arg(cell % 10) : QStringLiteral("x_{%1} & ").arg(1000 + cell % 9000);
    return latex + QStringLiteral("0 \\end{matrix}");
}

// A table of 30 columns, some `size` characters long, whose cells hold
// quote markers and formatted links.
inline QString formattedTable(qsizetype size)
{
    QString text = QStringLiteral("|") + QStringLiteral(" Column |").repeated(30) + QStringLiteral("\n|")
        + QStringLiteral("---|").repeated(30) + QLatin1Char('\n');
    for (int row = 0; text.size() < size; ++row) {
        text += QLatin1Char('|');
        for (int column = 0; column < 30; ++column)
            text += QStringLiteral(" > [**r%1 c%2**](https://example.com/%1/%2) > *q* |").arg(row).arg(column);
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace nemba::bench
