/*
 * Turns attributed text into a QTextDocument of a single block, and helps to fade it in, read it
 * aloud and copy it. fill() builds the document anew and appendTail() only adds to it; both go
 * through insertRun(), which takes its format from charFormat(). insertRun() puts in one document
 * position for each UTF-16 unit of the source, so an index into the string is also a position in
 * the document. Code that changes what gets inserted must keep that one-to-one match. The
 * functions share no state apart from the document passed in.
 */
#include "ParagraphText.h"

#include "Citations.h"
#include "Color.h"
#include "InlineMath.h"

#include <QTextBlockFormat>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace nemba::paragraphText {

namespace {

// One block per paragraph: hard breaks become line separators, so a
// paragraph lays out as one unit and indices stay those of the runs.
QString displayedString(QStringView text)
{
    // One unit replaces one unit, so "a\nb" stays three units long. Left as it is, a newline would
    // make insertText() start a new block, without the single-block layout.
    QString out = text.toString();
    for (QChar &c : out) {
        if (c == u'\n' || c == u'\r')
            c = QChar::LineSeparator;
    }
    return out;
}

// Inserts at the cursor, which moves past the new text, so successive calls put the runs down in
// order.
void insertRun(QTextCursor &cursor, QStringView text, const TextAttributes &attributes, AppAppearance appearance)
{
    const QTextCharFormat format = charFormat(attributes, appearance);
    if (attributes.attachment
        && (attributes.attachment->fileType == InlineCitationAttachment::kFileType
            || attributes.attachment->fileType == LatexAttachmentData::kFileType)) {
        // The drawn object stands for the whole run, yet the run keeps its length: a source of
        // three units becomes three object characters, and the positions of later runs do not
        // shift.
        for (qsizetype i = 0; i < text.size(); ++i)
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        return;
    }
    cursor.insertText(displayedString(text), format);
}

} // namespace

// Splits the stretch into words and the gaps between them, in order and without holes. "Hi you"
// from 0 for 6 gives {0,2}, {2,1} and {3,3}. A stretch outside the text, or an empty one, gives no
// ranges.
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
        // The probe is a copy, so looking ahead leaves the finder where the loop needs it to
        // start.
        probe.toNextBoundary();
        inWord = probe.boundaryReasons() & QTextBoundaryFinder::EndOfItem;
    }
    // `cursor` is the end of what has been put out so far and `position` the start of the item
    // being looked at; the space between them is a gap not yet put out.
    qsizetype cursor = location;
    qsizetype position = location;
    bool foundWord = false;
    while (position < end) {
        const qsizetype next = finder.toNextBoundary();
        // The last item is cut at the end of the stretch, even when its word goes on in the text.
        // With no boundary left, the stretch itself ends it.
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
    // Without a word, as in "...", the stretch comes back as one range, so its characters still
    // fade in.
    if (!foundWord && length > 0)
        ranges.push_back({location, length});
    return ranges;
}

// A cubic Bézier with the control values 0, 0.1, 1 and 1, with progress used directly as its
// parameter. Halfway gives 0.125 + 0.375 + 0.0375 = 0.5375. Progress outside 0 to 1 is held at the
// ends, which give exactly 0 and 1.
double fadeAlpha(double progress)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    const double q = 1 - p;
    return p * p * p + 3 * p * p * q + 0.3 * p * q * q;
}

// Replaces each citation pill that has data by its spoken label and keeps the source text of the
// other runs, formulas included. Without such a pill the string is returned unchanged.
QString accessibilityLabel(const AttributedText &text)
{
    QString pieces;
    bool citation = false;
    for (const AttributedText::Run &run : text.runs()) {
        if (run.attributes.attachment) {
            const auto pill = InlineCitationAttachment::from(*run.attributes.attachment);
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

// Goes back from document text to plain text: separators become newlines, and the characters that
// stand for pills and formulas are dropped.
QString copiedText(QString displayed)
{
    displayed.remove(QChar::ObjectReplacementCharacter);
    displayed.replace(QChar::LineSeparator, u'\n');
    displayed.replace(QChar::ParagraphSeparator, u'\n');
    return displayed;
}

// The font goes in first because FontPropertiesAll also writes letter spacing, underline and
// strikeout, which would undo the attributes set after it. Colours are resolved for one
// appearance, so a change of appearance needs new formats.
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
        // The run's own font is stored before the next step replaces the format's font with the
        // one used for layout.
        if (attributes.font)
            format.setProperty(kMathFontProperty, attributes.font->toQFont());
        format.setFont(InlineMathObject::layoutFont(format.font()), QTextCharFormat::FontPropertiesAll);
    }
    return format;
}

// Whatever the document held is dropped. The block format is set once, before the text, and is
// enough for all of it since line breaks do not open new blocks.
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
    cursor.setBlockFormat(block);
    for (const AttributedText::Run &run : text.runs())
        insertRun(cursor, QStringView(text.string()).mid(run.start, run.length), run.attributes, appearance);
}

// Adds only what `next` has beyond `previous`, for text that grows at its end. The document must
// already hold `previous`, filled for the same appearance; this is not checked. A false result
// leaves the document untouched, so the caller can fill() it instead.
bool appendTail(QTextDocument &document, const AttributedText &previous, const AttributedText &next,
                AppAppearance appearance)
{
    const auto &oldRuns = previous.runs();
    const auto &newRuns = next.runs();
    // These checks also keep the indexing below in range: there is a last old run, and `next` has
    // a run at the same index.
    if (oldRuns.empty() || next.length() <= previous.length() || newRuns.size() < oldRuns.size()
        || !next.string().startsWith(previous.string()))
        return false;
    const size_t last = oldRuns.size() - 1;
    for (size_t i = 0; i < last; ++i) {
        if (!(oldRuns[i] == newRuns[i]))
            return false;
    }
    // The last old run may have grown, but only with the same start and attributes. From "Hel" to
    // "Hello" plus a bold " you", "lo" is inserted first and " you" follows as a new run.
    const AttributedText::Run &oldLast = oldRuns[last];
    const AttributedText::Run &grown = newRuns[last];
    if (grown.start != oldLast.start || grown.length < oldLast.length || !(grown.attributes == oldLast.attributes))
        return false;
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const QStringView whole(next.string());
    // One edit block makes the document report the insertions as a single change.
    cursor.beginEditBlock();
    if (grown.length > oldLast.length)
        insertRun(cursor, whole.mid(oldLast.start + oldLast.length, grown.length - oldLast.length), grown.attributes,
                  appearance);
    for (size_t i = last + 1; i < newRuns.size(); ++i)
        insertRun(cursor, whole.mid(newRuns[i].start, newRuns[i].length), newRuns[i].attributes, appearance);
    cursor.endEditBlock();
    return true;
}

} // namespace nemba::paragraphText
