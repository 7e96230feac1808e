/*
 * Checks the text logic behind paragraphs that fade in: which ranges fade and how fast, what is
 * spoken or copied, how a document is updated in place, and where a first line ends. Pure
 * functions are run against tables of inputs with results worked out by hand. Code that reuses
 * earlier work, replaceChangedTail and a FadeInText given new text or width, is instead compared
 * with an object made from scratch, so any leftover of the old state shows as a difference. The
 * tests share no state, only the helpers citationText and fragments.
 */
#include "Citations.h"
#include "FadeInText.h"
#include "ParagraphText.h"
#include "SheetText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <memory>

namespace nemba {
namespace {

using paragraphText::TextRange;

// The ranges tile the appended part without holes, in positions of the whole text. For "Hi alpha,
// beta" from 3 for 11, the lengths 5 + 2 + 4 add up to 11. A part that reaches past the end is
// refused rather than clipped: "abc" from 2 for 5 gives no range, not {2, 1}.
TEST(ParagraphText, FadeRangesAlternateWordsAndGaps)
{
    struct Case
    {
        QString text;
        qsizetype location;
        qsizetype length;
        std::vector<TextRange> expected;
    };
    const Case cases[] = {
        // Two appended words joined by a comma and a space: three fades.
        {QStringLiteral("Hi there, world"), 8, 7, {{8, 2}, {10, 5}}},
        {QStringLiteral("Hi alpha, beta"), 3, 11, {{3, 5}, {8, 2}, {10, 4}}},
        // A gap before the first word, a tail after the last.
        {QStringLiteral("ab  cd!"), 2, 5, {{2, 2}, {4, 2}, {6, 1}}},
        // Only spaces and punctuation: one fade.
        {QStringLiteral("ab ,. "), 2, 4, {{2, 4}}},
        // A word cut by the range's start fades from there.
        {QStringLiteral("hello"), 3, 2, {{3, 2}}},
        // Out of range: nothing.
        {QStringLiteral("abc"), 2, 5, {}},
        {QStringLiteral("abc"), -1, 1, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(paragraphText::fadeInRanges(c.text, c.location, c.length), c.expected) << c.text.toStdString();
}

// Progress outside 0 to 1 is clamped, so a late frame stays opaque and an early one transparent.
// The curve is not linear: halfway gives 0.5375.
TEST(ParagraphText, FadeCurve)
{
    EXPECT_DOUBLE_EQ(paragraphText::fadeAlpha(0), 0);
    EXPECT_DOUBLE_EQ(paragraphText::fadeAlpha(0.5), 0.5375);
    EXPECT_DOUBLE_EQ(paragraphText::fadeAlpha(1), 1);
    EXPECT_DOUBLE_EQ(paragraphText::fadeAlpha(2), 1);
    EXPECT_DOUBLE_EQ(paragraphText::fadeAlpha(-1), 0);
}

// Text with one citation after it. The pill takes a single character position, and it gets no text
// attributes of its own, nor does the text before it.
AttributedText citationText(const QString &before)
{
    InlineAttachmentData record{AttachmentType::citation, QStringLiteral("Source"), QStringLiteral("Source, page 2"),
                                QUrl(QStringLiteral("https://example.com/?citationMarker=9F742443"))};
    const auto pill = InlineCitationAttachment::make(record, CitationConfig::defaultValue());
    AttributedTextBuilder builder;
    builder.append(before, {});
    builder.append(AttributedText::attachment(pill->toTextAttachment()));
    return builder.build();
}

TEST(ParagraphText, AccessibilityLabelSpeaksCitations)
{
    // The spoken label puts the record's third string where the pill stands, not the shorter
    // second one.
    EXPECT_EQ(paragraphText::accessibilityLabel(citationText(QStringLiteral("Word "))),
              QStringLiteral("Word Source, page 2"));
    EXPECT_EQ(paragraphText::accessibilityLabel(AttributedText(QStringLiteral("Word "), {})), QStringLiteral("Word "));
    // Copied text drops the pill's placeholder character but keeps line breaks and the trailing
    // space.
    EXPECT_EQ(paragraphText::copiedText(citationText(QStringLiteral("a\nb ")).string()), QStringLiteral("a\nb "));
}

// Fragment by fragment: text and format.
std::vector<std::pair<QString, QTextCharFormat>> fragments(const QTextDocument &document)
{
    std::vector<std::pair<QString, QTextCharFormat>> out;
    // An empty block has no fragments and a block boundary leaves no entry, so equal lists do not
    // prove equal block structure; callers must compare the blocks as well.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out.emplace_back(it.fragment().text(), it.fragment().charFormat());
    }
    return out;
}

TEST(ParagraphText, ReplacingTheChangedTailEqualsFillingAnew)
{
    TextAttributes plain;
    plain.font = FontDescription::systemFont(17);
    plain.foregroundColor = Color::fixed(QColor(10, 20, 30, 219));
    // Copied from plain so that the two differ in font alone, which makes a restyled run with
    // unchanged characters a change.
    TextAttributes bold = plain;
    bold.font = FontDescription::systemFont(17, QFont::DemiBold);
    auto text = [](std::initializer_list<std::pair<QString, TextAttributes>> runs) {
        AttributedTextBuilder builder;
        for (const auto &[string, attributes] : runs)
            builder.append(string, attributes);
        return builder.build();
    };
    struct Case
    {
        AttributedText previous;
        AttributedText next;
        // Counted in characters of the text. "Hello" to "Help me" shares "Hel", so it is 3; for
        // equal texts it is the full length, meaning nothing is replaced.
        qsizetype from; // where the replaced part starts
    };
    const Case cases[] = {
        {text({{QStringLiteral("Hello"), plain}}), text({{QStringLiteral("Hello world"), plain}}), 5},
        {text({{QStringLiteral("Hello "), plain}}), text({{QStringLiteral("Hello "), plain}, {QStringLiteral("bold"), bold}}), 6},
        {text({{QStringLiteral("Hi"), plain}}), text({{QStringLiteral("Hi\nthere"), plain}}), 2},
        {text({{QStringLiteral("Hello "), plain}}), citationText(QStringLiteral("Hello ")), 0},
        // Changed earlier text, or a run restyled: replaced from there.
        {text({{QStringLiteral("Hello"), plain}}), text({{QStringLiteral("Help me"), plain}}), 3},
        {text({{QStringLiteral("Hello"), plain}}), text({{QStringLiteral("Hello"), bold}, {QStringLiteral("!"), plain}}), 0},
        {text({{QStringLiteral("ab "), plain}, {QStringLiteral("cd"), bold}}), text({{QStringLiteral("ab cd"), plain}}), 3},
        // Lines: a change in a later line, a line taken back, an empty line kept.
        {text({{QStringLiteral("one\ntwo\nthree"), plain}}), text({{QStringLiteral("one\ntwo\nthr"), plain}, {QStringLiteral("ee"), bold}}), 11},
        {text({{QStringLiteral("one\ntwo"), plain}}), text({{QStringLiteral("one"), plain}}), 3},
        // A break that ended the text gets its block once text follows.
        {text({{QStringLiteral("a\n\n"), plain}}), text({{QStringLiteral("a\n\nb\r\nc\n"), plain}}), 2},
        {text({{QStringLiteral("a\nb\n"), plain}}), text({{QStringLiteral("a\nb"), plain}}), 3},
        {text({{QStringLiteral("same"), plain}}), text({{QStringLiteral("same"), plain}}), 4},
    };
    for (const Case &c : cases) {
        QTextDocument changed;
        paragraphText::fill(changed, c.previous, 5, AppAppearance::light);
        // The document must already hold the previous text. The 5 given to fill is not passed
        // here, so blocks added by the change have to end up with the same format by other means,
        // which the block comparison below checks.
        EXPECT_EQ(paragraphText::replaceChangedTail(changed, c.previous, c.next, AppAppearance::light), c.from)
            << c.next.string().toStdString();
        QTextDocument replaced;
        paragraphText::fill(replaced, c.next, 5, AppAppearance::light);
        EXPECT_EQ(changed.toPlainText(), replaced.toPlainText());
        // QTextDocument counts one closing block separator, hence the 1. Offsets in the runs can
        // then serve as document positions.
        EXPECT_EQ(changed.characterCount(), c.next.length() + 1) << "one position per character of the runs";
        EXPECT_EQ(fragments(changed), fragments(replaced)) << c.next.string().toStdString();
        // Must stop the test: the loop below tests only a for validity and would walk b past its
        // end.
        ASSERT_EQ(changed.blockCount(), replaced.blockCount());
        for (QTextBlock a = changed.begin(), b = replaced.begin(); a.isValid(); a = a.next(), b = b.next()) {
            EXPECT_EQ(a.blockFormat(), b.blockFormat());
            // For an empty block this is the only place its character format shows.
            EXPECT_EQ(a.charFormat(), b.charFormat());
        }
    }
}

// A table cell's text keeps its shaping across widths: whatever widths and
// texts came before, it ends laid out as a text made at the last of each.
TEST(FadeInText, LaidOutAgainAtAnyWidthItMatchesATextMadeThere)
{
    const QString shortText = QStringLiteral("a few words");
    const QString longText = QStringLiteral("a longer text that wraps over several lines at narrow widths");
    // Made as QML makes it: properties first, laid out once complete.
    struct Text : FadeInText
    {
        using FadeInText::classBegin;
        using FadeInText::componentComplete;
    };
    const auto make = [](const QString &text, double width) {
        auto item = std::make_unique<Text>();
        // An item created in C++ counts as complete until classBegin, so without this call the
        // setters would act on a finished item.
        item->classBegin();
        item->setContents(AttributedText(text, {}));
        item->setWidth(width);
        item->componentComplete();
        return item;
    };
    // After the first step, each one changes either the text or the width, never both, so a stale
    // layout can be traced to one of them. Width 0 and returns to an earlier width are included.
    const std::pair<QString, double> steps[] = {{longText, 300}, {longText, 40},  {longText, 2000}, {longText, 40},
                                                {shortText, 40}, {shortText, 0},  {longText, 0},     {longText, 90},
                                                {shortText, 90}, {longText, 90}, {longText, 3000}};
    const std::unique_ptr<Text> item = make(QString(), 0);
    for (const auto &[text, width] : steps) {
        item->setContents(AttributedText(text, {}));
        item->setWidth(width);
        const std::unique_ptr<Text> fresh = make(text, width);
        const QString label = QStringLiteral("%1 chars at %2").arg(text.size()).arg(width);
        EXPECT_EQ(item->implicitWidth(), fresh->implicitWidth()) << label.toStdString();
        EXPECT_EQ(item->implicitHeight(), fresh->implicitHeight()) << label.toStdString();
        EXPECT_EQ(item->idealWidth(), fresh->idealWidth()) << label.toStdString();
    }
    // Guards the loop above, which would also pass if the width had no effect on either item.
    EXPECT_GT(make(longText, 40)->implicitHeight(), make(longText, 3000)->implicitHeight());
}

TEST(FadeInTiming, VariableDuration)
{
    const fadeIn::VariableDuration ten{10, 0.02, 0.2};
    // The last of ten glyphs starts at 9 * 0.02 = 0.18 and takes 0.2, giving 0.38. That start is
    // why glyph 9 is still 0 at 0.179.
    EXPECT_DOUBLE_EQ(ten.totalDuration(), 0.38);
    EXPECT_DOUBLE_EQ(ten.opacity(0, 0.2), 1);
    EXPECT_LT(ten.opacity(0, 0.1), 1);
    EXPECT_EQ(ten.opacity(9, 0.179), 0);
    EXPECT_GT(ten.opacity(9, 0.19), 0);
    EXPECT_DOUBLE_EQ(ten.opacity(9, 0.38), 1);
    // Glyphs past the character count are opaque once the time is up.
    EXPECT_DOUBLE_EQ(ten.opacity(14, 0.38), 1);
    // The number of gaps is held at zero: with no characters, -1 * 0.02 + 0.2 would give 0.18.
    EXPECT_DOUBLE_EQ((fadeIn::VariableDuration{0, 0.02, 0.2}.totalDuration()), 0.2);
    EXPECT_DOUBLE_EQ((fadeIn::VariableDuration{1, 0.02, 0.2}.totalDuration()), 0.2);
}

TEST(FadeInTiming, FixedDurationGroups)
{
    const fadeIn::FixedDuration fixed{1, 0.1, 0.3};
    // (1 - 0.3) / 0.1 is 7, but in doubles the quotient falls just short of it, so plain
    // truncation would give 6.
    EXPECT_EQ(fixed.steps(), 7);
    const int groups[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    for (int glyph = 0; glyph < 14; ++glyph)
        EXPECT_EQ(fixed.group(glyph, 14), groups[glyph]) << glyph;
    // Glyph 13 is in group 6, which starts at 6 * 0.1 = 0.6 and ends at 0.9, before the full
    // second is over.
    EXPECT_DOUBLE_EQ(fixed.opacity(13, 14, 0.9), 1);
    EXPECT_EQ(fixed.opacity(13, 14, 0.59), 0);
    // There is at least one step, both when the total is shorter than a single fade and when the
    // interval is 0, which cannot be divided by.
    EXPECT_EQ((fadeIn::FixedDuration{0.2, 0.1, 0.3}.steps()), 1);
    EXPECT_EQ((fadeIn::FixedDuration{1, 0, 0.3}.steps()), 1);
}

TEST(FadeInTiming, EaseOutCurve)
{
    EXPECT_DOUBLE_EQ(fadeIn::easeOut(0), 0);
    EXPECT_NEAR(fadeIn::easeOut(1), 1, 1e-9);
    // Ease-out: ahead of linear in the middle.
    EXPECT_GT(fadeIn::easeOut(0.5), 0.6);
    EXPECT_LT(fadeIn::easeOut(0.5), 0.9);
    // On the curve through (0, 0), (0, 0), (0.58, 1), (1, 1): at the x of a
    // parameter t it gives that t's y, steep start and flat end included.
    for (const double t : {1e-4, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 0.9999}) {
        // The first control point is (0, 0), so its term drops out. For t = 0.5 this gives x =
        // 0.3425 and y = 0.5. Near t = 0 the slope of x goes to zero, which is hard on a numeric
        // solver, hence the very small values.
        const double x = 3 * (1 - t) * t * t * 0.58 + t * t * t;
        const double y = 3 * (1 - t) * t * t + t * t * t;
        EXPECT_NEAR(fadeIn::easeOut(x), y, 1e-9) << t;
    }
}

TEST(SheetText, FirstLine)
{
    // The length stops before the first break, so "\r\n" leaves out the "\r" too, and U+2028
    // counts as a break. Text without one gives its full length.
    const std::pair<QString, int> cases[] = {
        {QString(), 0},
        {QStringLiteral("one line"), 8},
        {QStringLiteral("first\r\nsecond"), 5},
        {QStringLiteral("a\u2028b"), 1},
        {QStringLiteral("ab\nc"), 2},
    };
    for (const auto &[text, length] : cases)
        EXPECT_EQ(SheetText::firstLineLength(text), length) << text.toStdString();
}

} // namespace
} // namespace nemba
