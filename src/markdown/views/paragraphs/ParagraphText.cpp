#include "ParagraphText.h"

#include "Citations.h"
#include "Color.h"
#include "InlineMath.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace nemba::paragraphText {

namespace {

// Line breaks start new blocks, one position each as in the runs, so that
// a change near the end lays out only the lines from its block on (code
// blocks are long). A break that ends the text adds no empty line: it stays
// in its block as a line separator, as carriage returns do.
void insertRun(QTextCursor &cursor, QStringView text, bool endsText, const TextAttributes &attributes,
               const QTextCharFormat &format, const QTextBlockFormat &block)
{
    if (attributes.attachment
        && (attributes.attachment->fileType == InlineCitationAttachment::kFileType
            || attributes.attachment->fileType == LatexAttachmentData::kFileType)) {
        for (qsizetype i = 0; i < text.size(); ++i)
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        return;
    }
    while (!text.isEmpty()) {
        qsizetype end = text.indexOf(u'\n');
        if (endsText && end == text.size() - 1)
            end = -1;
        QString line = (end < 0 ? text : text.first(end)).toString();
        for (QChar &c : line) {
            if (c == u'\n' || c == u'\r')
                c = QChar::LineSeparator;
        }
        if (!line.isEmpty())
            cursor.insertText(line, format);
        if (end < 0) {
            // The empty line after it takes the block's own format, as in a
            // text of one block.
            if (endsText && text.endsWith(u'\n'))
                cursor.setBlockCharFormat(QTextCharFormat());
            break;
        }
        cursor.insertBlock(block, format);
        text = text.sliced(end + 1);
    }
}

// Inserts `text` from `from` on at the cursor. Callers make it one edit: a
// layout per insert would lay the block out again for every run.
void insertFrom(QTextCursor &cursor, const AttributedText &text, qsizetype from, const QTextBlockFormat &block,
                AppAppearance appearance)
{
    const QStringView whole(text.string());
    // A text's runs take turns among a few styles (a code block's tokens
    // among its highlight's colours): their formats are made once each.
    std::vector<std::pair<const TextAttributes *, QTextCharFormat>> formats;
    for (const AttributedText::Run &run : text.runs()) {
        const qsizetype end = run.start + run.length;
        if (end <= from)
            continue;
        auto made = std::find_if(formats.begin(), formats.end(),
                                 [&run](const auto &known) { return known.first == &run.attributes() || *known.first == run.attributes(); });
        if (made == formats.end()) {
            if (formats.size() >= 16)
                formats.erase(formats.begin());
            made = formats.insert(formats.end(), {&run.attributes(), charFormat(run.attributes(), appearance)});
        }
        const qsizetype start = std::max(run.start, from);
        insertRun(cursor, whole.mid(start, end - start), end == whole.size(), run.attributes(), made->second, block);
    }
}

// Block layouts keep their shaped glyphs: drawing a line or finding a
// position in it would otherwise shape it anew, every frame while words fade.
void keepShapedGlyphs(QTextBlock block)
{
    for (; block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

} // namespace

std::vector<TextRange> fadeInRanges(const QString &text, qsizetype location, qsizetype length)
{
    std::vector<TextRange> ranges;
    if (location < 0 || length < 0 || location + length > text.size())
        return ranges;
    const qsizetype end = location + length;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(location);
    bool inWord = false;
    if (finder.isAtBoundary()) {
        inWord = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    } else {
        // Inside an item: a word when the next boundary ends one.
        QTextBoundaryFinder probe = finder;
        probe.toNextBoundary();
        inWord = probe.boundaryReasons() & QTextBoundaryFinder::EndOfItem;
    }
    qsizetype cursor = location;
    qsizetype position = location;
    bool foundWord = false;
    while (position < end) {
        const qsizetype next = finder.toNextBoundary();
        const qsizetype stop = next < 0 ? end : std::min(next, end);
        if (inWord) {
            if (position > cursor)
                ranges.push_back({cursor, position - cursor});
            ranges.push_back({position, stop - position});
            cursor = stop;
            foundWord = true;
        }
        if (next < 0)
            break;
        position = next;
        inWord = finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem;
    }
    if (foundWord && cursor < end)
        ranges.push_back({cursor, end - cursor});
    if (!foundWord && length > 0)
        ranges.push_back({location, length});
    return ranges;
}

double fadeAlpha(double progress)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    const double q = 1 - p;
    return p * p * p + 3 * p * p * q + 0.3 * p * q * q;
}

QString accessibilityLabel(const AttributedText &text)
{
    // Most texts have no citation: their label is their text, shared, not
    // built again piece by piece at each snapshot of a streaming reply.
    const auto &runs = text.runs();
    const bool cites = std::any_of(runs.cbegin(), runs.cend(), [](const AttributedText::Run &run) {
        if (!run.attributes().attachment)
            return false;
        const auto pill = InlineCitationAttachment::from(*run.attributes().attachment);
        return pill && pill->citationData();
    });
    if (!cites)
        return text.string();
    QString pieces;
    bool citation = false;
    for (const AttributedText::Run &run : text.runs()) {
        if (run.attributes().attachment) {
            const auto pill = InlineCitationAttachment::from(*run.attributes().attachment);
            if (pill && pill->citationData()) {
                pieces += pill->citationData()->accessibilityLabel;
                citation = true;
                continue;
            }
        }
        pieces += text.string().mid(run.start, run.length);
    }
    return citation ? pieces : text.string();
}

QString copiedText(QString displayed)
{
    displayed.remove(QChar::ObjectReplacementCharacter);
    displayed.replace(QChar::LineSeparator, u'\n');
    displayed.replace(QChar::ParagraphSeparator, u'\n');
    return displayed;
}

QTextCharFormat charFormat(const TextAttributes &attributes, AppAppearance appearance)
{
    QTextCharFormat format;
    if (attributes.font)
        format.setFont(attributes.font->toQFont(), QTextCharFormat::FontPropertiesAll);
    if (attributes.kern) {
        format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        format.setFontLetterSpacing(*attributes.kern);
    }
    if (attributes.foregroundColor)
        format.setForeground(attributes.foregroundColor->resolved(appearance));
    if (attributes.backgroundColor)
        format.setBackground(attributes.backgroundColor->resolved(appearance));
    if (attributes.strikethroughStyle && *attributes.strikethroughStyle != 0)
        format.setFontStrikeOut(true);
    if (attributes.underlineStyle && *attributes.underlineStyle != 0) {
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        if (attributes.underlineColor)
            format.setUnderlineColor(attributes.underlineColor->resolved(appearance));
    }
    if (attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link->toString(QUrl::FullyEncoded));
    }
    if (attributes.attachment && attributes.attachment->fileType == InlineCitationAttachment::kFileType) {
        format.setObjectType(kPillObjectType);
        format.setProperty(kAttachmentProperty, attributes.attachment->contents);
    } else if (attributes.attachment && attributes.attachment->fileType == LatexAttachmentData::kFileType) {
        format.setObjectType(kMathObjectType);
        format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        format.setProperty(kAttachmentProperty, attributes.attachment->contents);
        if (attributes.font)
            format.setProperty(kMathFontProperty, attributes.font->toQFont());
        format.setFont(InlineMathObject::layoutFont(format.font()), QTextCharFormat::FontPropertiesAll);
    }
    return format;
}

void fill(QTextDocument &document, const AttributedText &text, std::optional<double> lineSpacing,
          AppAppearance appearance)
{
    document.clear();
    document.setDocumentMargin(0);
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignLeft);
    if (lineSpacing)
        block.setLineHeight(*lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.beginEditBlock();
    cursor.setBlockFormat(block);
    insertFrom(cursor, text, 0, block, appearance);
    keepShapedGlyphs(document.firstBlock());
    cursor.endEditBlock();
}

qsizetype firstDifference(const AttributedText &previous, const AttributedText &next)
{
    const QStringView a(previous.string());
    const QStringView b(next.string());
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype same = std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin();
    // Equal characters count only under equal attributes.
    const auto &oldRuns = previous.runs();
    const auto &newRuns = next.runs();
    for (size_t i = 0; i < std::min(oldRuns.size(), newRuns.size()); ++i) {
        const AttributedText::Run &o = oldRuns[i];
        const AttributedText::Run &n = newRuns[i];
        if (o.start >= same)
            break;
        if (o.start != n.start || (o.shared != n.shared && !(o.attributes() == n.attributes())))
            return std::min(same, std::min(o.start, n.start));
        if (o.length != n.length)
            return std::min(same, o.start + std::min(o.length, n.length));
    }
    return same;
}

qsizetype replaceChangedTail(QTextDocument &document, const AttributedText &previous, const AttributedText &next,
                             AppAppearance appearance, std::optional<qsizetype> difference)
{
    qsizetype from = difference ? *difference : firstDifference(previous, next);
    if (from == previous.length() && from == next.length())
        return from;
    // A break that ended the text becomes a block of its own once text follows it.
    if (from == previous.length() && previous.string().endsWith(u'\n'))
        --from;
    const QTextBlockFormat block = document.firstBlock().blockFormat();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(int(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The block keeps the format of the break that made it, as fill gives it.
    const int blockStart = cursor.block().position();
    cursor.setBlockCharFormat(blockStart == 0 ? QTextCharFormat()
                                              : charFormat(next.attributesAt(blockStart - 1), appearance));
    const QTextBlock changed = cursor.block();
    insertFrom(cursor, next, from, block, appearance);
    keepShapedGlyphs(changed);
    cursor.endEditBlock();
    return from;
}

} // namespace nemba::paragraphText
