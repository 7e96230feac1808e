#pragma once

#include <QString>
#include <QVariant>

#include <QList>

namespace nemba::markdownText {

// The package's own texts, by key, with English defaults. Per-language
// tables are compiled in; a key a language lacks gives its default.
[[nodiscard]] QString lookUp(const QString &key, const QString &language = {});

// Fills %d, %@ and their positional forms %1$d, %2$@ ... in order; numbers
// are written without a locale.
[[nodiscard]] QString format(const QString &pattern, const QList<QVariant> &arguments);

// Texts without placeholders, each looked up once per process.
[[nodiscard]] const QString &taskListItemChecked();
[[nodiscard]] const QString &taskListItemUnchecked();
[[nodiscard]] const QString &codeBlockCopy();
[[nodiscard]] const QString &codeBlockCopied();
[[nodiscard]] const QString &selectMoreText();
[[nodiscard]] const QString &textSelectionClose();
[[nodiscard]] const QString &image();

// "List with 3 items, item 2: Milk"; looked up on every call.
[[nodiscard]] QString listItemAccessibilityLabel(int count, int position, const QString &text);
// "Row 2 of 3, Column 1 of 3"; looked up on every call.
[[nodiscard]] QString tablePositionAccessibilityLabel(int row, int rowCount, int column, int columnCount);

} // namespace nemba::markdownText
