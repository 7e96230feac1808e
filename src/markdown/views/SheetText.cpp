/*
 * Finds where a text's first line ends: "ab\ncd" gives 2, a leading break 0.
 */
#include "SheetText.h"

namespace nemba {

int SheetText::firstLineLength(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029)
            return int(i);
    }
    return int(text.size());
}

} // namespace nemba
