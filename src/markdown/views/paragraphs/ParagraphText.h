#pragma once

#include "CurrentAppearance.h"
#include "AttributedText.h"

#include <QString>
#include <QTextCharFormat>

#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

namespace nemba {

// The text side of a paragraph view, kept free of items so it can be tested
// and reused: building a QTextDocument from runs, finding fade ranges, the
// fade curve, the accessibility label and the copied text.
namespace paragraphText {

// Object type of a citation pill inside a QTextDocument.
inline constexpr int kPillObjectType = QTextFormat::UserObject + 1;
// Inline formulas: the text's own font rides along for their placement.
inline constexpr int kMathObjectType = QTextFormat::UserObject + 2;
inline constexpr int kMathFontProperty = QTextFormat::UserProperty + 2;
// Where a pill's attachment is kept on its character format.
inline constexpr int kAttachmentProperty = QTextFormat::UserProperty + 1;

struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// Words and the runs between them that cover [location, location + length)
// without gaps, in order; one range when there is no word; none when the
// range does not fit the text.
[[nodiscard]] std::vector<TextRange> fadeInRanges(const QString &text, qsizetype location, qsizetype length);

// The opacity of a word `progress` (0...1) into its fade.
[[nodiscard]] double fadeAlpha(double progress);

// The label assistive technologies read: citations by their labels when the
// text holds any, else the plain text.
[[nodiscard]] QString accessibilityLabel(const AttributedText &text);

// Text as it goes to the clipboard: no attachment characters, real newlines.
[[nodiscard]] QString copiedText(QString displayed);

// The format of one run under `appearance`.
[[nodiscard]] QTextCharFormat charFormat(const TextAttributes &attributes, AppAppearance appearance);

// Replaces the whole document with `text`, a block per line; `lineSpacing`
// adds space between lines.
void fill(QTextDocument &document, const AttributedText &text, std::optional<double> lineSpacing,
          AppAppearance appearance);

// The length of the part `previous` and `next` share: equal characters under
// equal attributes.
[[nodiscard]] qsizetype firstDifference(const AttributedText &previous, const AttributedText &next);

// `document` holds `previous` (as fill made it): replaces what follows the
// shared part with the rest of `next`, in one edit, so only the blocks from
// the first change on are laid out again. The result equals fill(next).
// Gives where the replaced part starts. `difference`: their first
// difference, when the caller knows it already.
qsizetype replaceChangedTail(QTextDocument &document, const AttributedText &previous, const AttributedText &next,
                             AppAppearance appearance, std::optional<qsizetype> difference = std::nullopt);

} // namespace paragraphText
} // namespace nemba
