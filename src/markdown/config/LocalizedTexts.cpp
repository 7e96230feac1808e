/*
 * Turns text keys into display strings and fills their placeholders. lookUp searches the
 * per-language table first, then the English defaults, and falls back to the key itself; format
 * replaces placeholders in one pass from left to right. The getters without arguments keep their
 * first result in a function-local static, while the two accessibility labels run lookUp and
 * format on each call.
 */
#include "LocalizedTexts.h"

#include <QLocale>

#include <array>

namespace nemba::markdownText {

namespace {

struct Entry
{
    const char *key;
    const char *english;
};

// Keys and English defaults. The translator comments live with the string
// catalogue the translations are made from.
constexpr std::array<Entry, 9> kDefaults{{
    {"markdown_list_item", "List with %1$d items, item %2$d: %3$@"},
    {"a11y_task_list_item_checked", "checked"},
    {"a11y_task_list_item_unchecked", "unchecked"},
    {"code_block_copy", "Copy"},
    {"code_block_copied", "Copied"},
    {"select_more_text", "Select more text"},
    {"a11y_text_selection_close", "Close"},
    {"a11y_image", "Image"},
    {"a11y_item_position_in_table", "Row %d of %d, Column %d of %d"},
}};

struct Translation
{
    const char *language;
    const char *key;
    const char *text;
};

// Per-language tables; none yet.
constexpr std::array<Translation, 0> kTranslations{};

QString preferredLanguage()
{
    // name() has the form language_territory, so "en_US" gives "en"; a table entry has to use the
    // bare language code to match.
    return QLocale().name().section(QLatin1Char('_'), 0, 0);
}

} // namespace

QString lookUp(const QString &key, const QString &language)
{
    const QString lang = language.isEmpty() ? preferredLanguage() : language;
    for (const auto &t : kTranslations) {
        if (lang == QLatin1String(t.language) && key == QLatin1String(t.key))
            return QString::fromUtf8(t.text);
    }
    for (const auto &entry : kDefaults) {
        if (key == QLatin1String(entry.key))
            return QString::fromUtf8(entry.english);
    }
    // An unknown key comes back as its own text, so a missing entry shows up as the raw key
    // instead of an empty string.
    return key;
}

QString format(const QString &pattern, const QList<QVariant> &arguments)
{
    QString result;
    result.reserve(pattern.size() + 16);
    int sequential = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c != u'%' || i + 1 >= pattern.size()) {
            result += c;
            continue;
        }
        if (pattern[i + 1] == u'%') {
            result += u'%';
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        int position = -1;
        qsizetype k = j;
        while (k < pattern.size() && pattern[k].isDigit())
            ++k;
        if (k > j && k < pattern.size() && pattern[k] == u'$') {
            // Positions are written from 1 and stored from 0: "%2$d" gives index 1.
            position = pattern.mid(j, k - j).toInt() - 1;
            j = k + 1;
        }
        // For an unknown conversion just the percent sign is copied and the scan goes on behind
        // it, so "50% off" comes out unchanged.
        if (j >= pattern.size() || (pattern[j] != u'd' && pattern[j] != u'@')) {
            result += c;
            continue;
        }
        // A positional placeholder leaves the counter alone: "%2$d %d" takes argument 1, then
        // argument 0.
        const int index = position >= 0 ? position : sequential++;
        // A placeholder with no matching argument is consumed and writes nothing.
        if (index >= 0 && index < arguments.size()) {
            const QVariant &argument = arguments[index];
            result += pattern[j] == u'd' ? QString::number(argument.toLongLong()) : argument.toString();
        }
        // Jumps to the conversion letter in the pattern. Inserted arguments are not scanned again,
        // so a list item whose text contains "%d" keeps it.
        i = j;
    }
    return result;
}

// The static is filled on the first call, so a later change of the default locale does not alter
// the text.
#define NEMBA_ONCE_TEXT(function, key)                      \
    const QString &function()                               \
    {                                                       \
        static const QString text = lookUp(QStringLiteral(key)); \
        return text;                                        \
    }

NEMBA_ONCE_TEXT(taskListItemChecked, "a11y_task_list_item_checked")
NEMBA_ONCE_TEXT(taskListItemUnchecked, "a11y_task_list_item_unchecked")
NEMBA_ONCE_TEXT(codeBlockCopy, "code_block_copy")
NEMBA_ONCE_TEXT(codeBlockCopied, "code_block_copied")
NEMBA_ONCE_TEXT(selectMoreText, "select_more_text")
NEMBA_ONCE_TEXT(textSelectionClose, "a11y_text_selection_close")
NEMBA_ONCE_TEXT(image, "a11y_image")

#undef NEMBA_ONCE_TEXT

QString listItemAccessibilityLabel(int count, int position, const QString &text)
{
    return format(lookUp(QStringLiteral("markdown_list_item")), {count, position, text});
}

QString tablePositionAccessibilityLabel(int row, int rowCount, int column, int columnCount)
{
    return format(lookUp(QStringLiteral("a11y_item_position_in_table")), {row, rowCount, column, columnCount});
}

} // namespace nemba::markdownText
