#include "ToolText.h"

#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <array>
#include <cmath>

namespace nemba {

namespace {

const QString kTruncationMarker = QStringLiteral("\n\u2026(truncated)\u2026");
constexpr qsizetype kMaximumLines = 12;
constexpr qsizetype kMaximumCharacters = 8000;

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// The first lines of `text` joined with line feeds, when it has more than
// `maximum` lines; none otherwise. Only the lines kept are looked at.
std::optional<QString> leadingLinesWhenMore(const QString &text, qsizetype maximum)
{
    QString kept;
    qsizetype lineStart = 0;
    qsizetype lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)))
            continue;
        if (lines > 0)
            kept.append(u'\n');
        kept.append(QStringView(text).sliced(lineStart, i - lineStart));
        ++lines;
        // A carriage return and line feed pair is one break.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        lineStart = i + 1;
        if (lines == maximum)
            return kept;
    }
    return std::nullopt;
}

// A letter is a character whose first scalar is alphabetic: the letter
// categories, letter numbers, and the circled and squared Latin letters.
bool isAlphabetic(char32_t scalar)
{
    if (QChar::isLetter(scalar) || QChar::category(scalar) == QChar::Number_Letter)
        return true;
    return (scalar >= 0x24B6 && scalar <= 0x24E9) || (scalar >= 0x1F130 && scalar <= 0x1F149)
        || (scalar >= 0x1F150 && scalar <= 0x1F169) || (scalar >= 0x1F170 && scalar <= 0x1F189);
}

// Lower-cased, with every character that is not a letter removed, so that
// file_path, filePath and FILE-PATH all read "filepath".
QString normalizedKey(const QString &key)
{
    return charactersMatching(key.toLower(), isAlphabetic);
}

const std::array<QLatin1StringView, 30> kPreferredWords{
    QLatin1StringView("objective"), QLatin1StringView("goal"),     QLatin1StringView("query"),
    QLatin1StringView("search"),    QLatin1StringView("keywords"), QLatin1StringView("prompt"),
    QLatin1StringView("instruction"), QLatin1StringView("request"), QLatin1StringView("question"),
    QLatin1StringView("command"),   QLatin1StringView("script"),   QLatin1StringView("path"),
    QLatin1StringView("filepath"),  QLatin1StringView("filename"), QLatin1StringView("file"),
    QLatin1StringView("files"),     QLatin1StringView("url"),      QLatin1StringView("urls"),
    QLatin1StringView("uri"),       QLatin1StringView("uris"),     QLatin1StringView("target"),
    QLatin1StringView("targets"),   QLatin1StringView("location"), QLatin1StringView("selector"),
    QLatin1StringView("text"),      QLatin1StringView("message"),  QLatin1StringView("content"),
    QLatin1StringView("body"),      QLatin1StringView("title"),    QLatin1StringView("name"),
};

std::optional<QString> firstSummary(const QJsonArray &array, bool allowScalar)
{
    for (const QJsonValue &element : array) {
        if (auto summary = toolArgumentSummary(element, allowScalar))
            return summary;
    }
    return std::nullopt;
}

// A value found under a preferred word: text stands for itself (never parsed),
// a list gives its first summary.
std::optional<QString> keyedSummary(const QJsonValue &value)
{
    if (value.isString())
        return nonBlank(value.toString());
    if (value.isArray())
        return firstSummary(value.toArray(), true);
    return std::nullopt;
}

std::optional<QString> objectSummary(const QJsonObject &object)
{
    QList<std::pair<QString, QJsonValue>> entries;
    entries.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        entries.append({normalizedKey(it.key()), it.value()});

    for (const QLatin1StringView word : kPreferredWords) {
        for (const auto &[key, value] : entries) {
            if (key != word)
                continue;
            if (auto summary = keyedSummary(value))
                return summary;
            break; // later entries under the same word are not tried
        }
    }
    for (const auto &entry : entries) {
        if (auto summary = toolArgumentSummary(entry.second, false))
            return summary;
    }
    return std::nullopt;
}

QString numberText(const QJsonValue &value)
{
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return QString::number(variant.toLongLong());
    const double number = value.toDouble();
    if (std::trunc(number) == number && std::fabs(number) < 9.2e18)
        return QString::number(qint64(number));
    // Whole numbers past 64 bits still print as plain digits, never in exponent form.
    if (std::isfinite(number) && std::trunc(number) == number)
        return QString::number(number, 'f', 0);
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString truncatedToolText(const QString &text)
{
    if (const auto lines = leadingLinesWhenMore(text, kMaximumLines))
        return *lines + kTruncationMarker;
    return shortenedToCharacters(text, kMaximumCharacters, kTruncationMarker);
}

std::optional<QString> toolArgumentSummary(const QJsonValue &value, bool allowScalar)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String: {
        const QString text = value.toString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            return toolArgumentSummary(document.object(), allowScalar);
        if (error.error == QJsonParseError::NoError && document.isArray())
            return toolArgumentSummary(document.array(), allowScalar);
        return allowScalar ? nonBlank(text) : std::nullopt;
    }
    case QJsonValue::Object:
        return objectSummary(value.toObject());
    case QJsonValue::Array:
        return firstSummary(value.toArray(), allowScalar);
    case QJsonValue::Double:
        return allowScalar ? std::optional(numberText(value)) : std::nullopt;
    case QJsonValue::Bool:
        return allowScalar ? std::optional(value.toBool() ? QStringLiteral("1") : QStringLiteral("0")) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace nemba
