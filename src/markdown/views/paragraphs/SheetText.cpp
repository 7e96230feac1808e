/*
 * Finds where a text's first line ends, works out how much space the body font needs between
 * lines, and writes that space into a document's blocks. The spacing is a distance added to the
 * font's natural height, so 0 stands for plain single spacing throughout.
 */
#include "SheetText.h"

#include "TextFonts.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace nemba {

int SheetText::firstLineLength(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A break at index 0 gives length 0, and for "ab\r\ncd" the scan stops at the carriage
        // return and gives 2.
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return int(i);
    }
    return int(text.size());
}

double SheetText::bodyLineSpacing()
{
    const TextFonts fonts = TextFonts::body();
    if (!fonts.preferredLineHeight)
        return 0;
    const QFontMetricsF metrics(fonts.normal.toQFont());
    const double natural = std::ceil(metrics.ascent() + metrics.descent() + metrics.leading());
    // With a natural height of 18.4, rounded up to 19, and a preferred height of 24, this gives 5;
    // a preferred height of 19 or less gives 0.
    return *fonts.preferredLineHeight > natural ? *fonts.preferredLineHeight - natural : 0;
}

void SheetText::applyLineSpacing(QQuickTextDocument *document, double spacing)
{
    QTextDocument *text = document ? document->textDocument() : nullptr;
    if (!text)
        return;
    const auto isSpaced = [spacing](const QTextBlockFormat &format) {
        return spacing > 0 ? format.lineHeightType() == QTextBlockFormat::LineDistanceHeight
                                 && qFuzzyCompare(format.lineHeight(), spacing)
                           : format.lineHeightType() == QTextBlockFormat::SingleHeight;
    };
    bool done = true;
    for (QTextBlock block = text->begin(); block.isValid() && done; block = block.next())
        done = isSpaced(block.blockFormat());
    if (done)
        return;
    QTextBlockFormat format;
    if (spacing > 0)
        format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    else
        format.setLineHeight(0, QTextBlockFormat::SingleHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    // Merging sets the line height alone, so the blocks keep their other format properties, such
    // as margins and alignment.
    cursor.mergeBlockFormat(format);
}

} // namespace nemba
