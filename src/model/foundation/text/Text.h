#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace nemba {

// Blank text is empty or holds only Unicode white space and line breaks.
// Blank tests never change the text.
[[nodiscard]] bool isBlank(QStringView text);

// The text itself, untrimmed, when it is not blank; otherwise none.
[[nodiscard]] std::optional<QString> nonBlank(const QString &text);
[[nodiscard]] std::optional<QString> nonBlank(const std::optional<QString> &text);

// A name that stands for one entry inside a folder: not empty, not "." or "..",
// with no '/' and no NUL. Anything else would reach the folder itself, its
// parent or somewhere else, and is refused by callers that build paths.
[[nodiscard]] bool isPlainFileName(QStringView name);

// Number of user-perceived characters (extended grapheme clusters).
[[nodiscard]] qsizetype characterCount(QStringView text);

// The first `count` user-perceived characters of `text`.
[[nodiscard]] QString leadingCharacters(const QString &text, qsizetype count);

// `text` unchanged when it has at most `count` user-perceived characters;
// otherwise its first `count` followed by `marker`.
[[nodiscard]] QString shortenedToCharacters(const QString &text, qsizetype count, const QString &marker);

// The user-perceived characters of `text` whose first Unicode scalar passes
// `keep`, in order.
[[nodiscard]] QString charactersMatching(const QString &text, const std::function<bool(char32_t)> &keep);

// Every word with its first character upper-cased and the others lower-cased.
// Words are separated by white space and line breaks, which stay as they are.
[[nodiscard]] QString capitalizedWords(const QString &text);

// One spelling per canonically equivalent text (its NFC form), for sets, map
// keys and ordering.
[[nodiscard]] QString canonicalTextKey(const QString &text);

// The collapsed form: cut at white space (line breaks included), empty pieces
// dropped, joined with single spaces.
[[nodiscard]] QString collapsedText(const QString &text);

// Canonical equivalence: texts that differ only in Unicode composition are equal.
[[nodiscard]] bool canonicallyEqual(const QString &a, const QString &b);
[[nodiscard]] bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b);
// Same length, and canonically equal texts at every position.
[[nodiscard]] bool canonicallyEqual(const QStringList &a, const QStringList &b);

// A hash consistent with canonicallyEqual (computed over the NFC form).
[[nodiscard]] size_t canonicalHash(const QString &text, size_t seed = 0);

// Percent-escapes replaced by their bytes, read as UTF-8. None when an escape is
// not "%" with two hexadecimal digits or the bytes are not valid UTF-8; Qt's own
// decoders substitute U+FFFD instead of failing.
[[nodiscard]] std::optional<QString> strictPercentDecoded(const QString &text);

} // namespace nemba
