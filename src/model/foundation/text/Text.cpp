/*
 * Tests, cuts and converts text, returning new strings and leaving the input as it is. Whatever
 * counts or cuts characters steps through grapheme clusters with QTextBoundaryFinder, so a letter
 * is never parted from its combining mark. Equality, hashing and keys rest on the same NFC form
 * and therefore agree with each other. Percent decoding works on UTF-8 bytes and leaves the final
 * validity check to strictUtf8Decoded.
 */
#include "Text.h"

#include "foundation/text/Utf8.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <cctype>

namespace nemba {

namespace {

// White space and line breaks: the space separators (Zs), line and paragraph
// separators, the C0 controls tab to carriage return, and NEL. All lie in the BMP.
bool isWhiteSpaceOrNewline(QChar c)
{
    return c.isSpace();
}

bool isAsciiOnly(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Needs a non-empty view, since at(0) is read unconditionally. A surrogate without its partner
// comes back as its own code unit value.
char32_t firstScalar(QStringView character)
{
    if (character.size() >= 2 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(character.at(0), character.at(1));
    return character.at(0).unicode();
}

} // namespace

QString canonicalTextKey(const QString &text)
{
    // ASCII is already in every normal form; skip the normaliser for the common case.
    return isAsciiOnly(text) ? text : text.normalized(QString::NormalizationForm_C);
}

QString collapsedText(const QString &text)
{
    // Qt's white space is Unicode's White_Space, line breaks included.
    return text.simplified();
}

bool isPlainFileName(QStringView name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isWhiteSpaceOrNewline(c))
            return false;
    }
    return true;
}

std::optional<QString> nonBlank(const QString &text)
{
    if (isBlank(text))
        return std::nullopt;
    return text;
}

std::optional<QString> nonBlank(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return nonBlank(*text);
}

qsizetype characterCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    // The finder starts at position 0, so each boundary it then reports closes one cluster: "e"
    // plus a combining accent counts as 1, though it is two code units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` clusters were found, so all of it qualifies.
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

QString shortenedToCharacters(const QString &text, qsizetype count, const QString &marker)
{
    // No more code units than the limit means no more characters either.
    if (text.size() <= count)
        return text;
    // More code units than the limit may still be few enough characters. For "e" plus a combining
    // accent and a count of 1, the head is as long as the text, so no marker is added.
    const QString head = leadingCharacters(text, count);
    if (head.size() == text.size())
        return text;
    return head + marker;
}

QString charactersMatching(const QString &text, const std::function<bool(char32_t)> &keep)
{
    QString result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each cluster is the span from the previous boundary to the next one. The end > start test
    // also ends the loop if the finder does not move forward.
    for (qsizetype end = finder.toNextBoundary(); end != -1 && end > start; end = finder.toNextBoundary()) {
        const QStringView character = QStringView(text).sliced(start, end - start);
        if (keep(firstScalar(character)))
            result.append(character);
        start = end;
    }
    return result;
}

QString capitalizedWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    bool atWordStart = true;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1 && end > start; end = finder.toNextBoundary()) {
        const QString character = text.sliced(start, end - start);
        // The first code unit is enough to classify the cluster: a CR LF pair forms one cluster
        // and starts with white space.
        if (isWhiteSpaceOrNewline(character.front())) {
            result.append(character);
            atWordStart = true;
        } else {
            // Case is changed on the whole cluster as a string, because the result can be longer
            // than the input: "ß" becomes "SS".
            result.append(atWordStart ? character.toUpper() : character.toLower());
            atWordStart = false;
        }
        start = end;
    }
    return result;
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Two ASCII texts are already normalised, so differing code units settle the matter without
    // the cost of NFC.
    if (isAsciiOnly(a) && isAsciiOnly(b))
        return false;
    return canonicalTextKey(a) == canonicalTextKey(b);
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both sides are present or both absent by now, and two absent texts count as equal.
    return !a || canonicallyEqual(*a, *b);
}

bool canonicallyEqual(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!canonicallyEqual(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

size_t canonicalHash(const QString &text, size_t seed)
{
    // Hashing the key rather than the raw text gives composed and decomposed spellings the same
    // hash, as hashed containers need for texts that compare equal.
    return qHash(canonicalTextKey(text), seed);
}

std::optional<QString> strictPercentDecoded(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        // Both digits must lie inside the array, so "%4" at the end fails. The uchar casts matter
        // because isxdigit is undefined for negative char values.
        if (i + 2 >= utf8.size() || !isxdigit(uchar(utf8.at(i + 1))) || !isxdigit(uchar(utf8.at(i + 2))))
            return std::nullopt;
        // An escape yields one byte, not one character: "%C3%A9" appends two bytes that only the
        // final decoding joins into "é".
        bytes.append(char(QByteArray::fromHex(utf8.mid(i + 1, 2)).at(0)));
        i += 2;
    }
    return strictUtf8Decoded(bytes);
}

} // namespace nemba
