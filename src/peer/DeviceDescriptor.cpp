/*
 * Cleans a device's reported name and family and carries the pair to and from JSON. fromJson takes
 * both texts as they stand, so a caller that reads a foreign device's JSON passes the result
 * through sanitized afterwards.
 */
#include "DeviceDescriptor.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

constexpr qsizetype maximumNameCharacters = 80;

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QJsonObject DeviceDescriptor::toJson() const
{
    return JsonWriter().set(QStringLiteral("name"), name).set(QStringLiteral("family"), family).object();
}

DeviceDescriptor DeviceDescriptor::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("name")), object.required<QString>(QStringLiteral("family"))};
}

DeviceDescriptor DeviceDescriptor::sanitized(const std::optional<QString> &name, const std::optional<QString> &family)
{
    const std::optional<QString> cleanFamily = sanitizedDeviceName(family);
    const std::optional<QString> cleanName = sanitizedDeviceName(name);
    // The name is never empty, though the family may be: a blank name with family "Phone" gives
    // {"Phone", "Phone"}, and two blanks give {"Device", ""}.
    return {cleanName.value_or(cleanFamily.value_or(QStringLiteral("Device"))), cleanFamily.value_or(QString())};
}

std::optional<QString> sanitizedDeviceName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    QString text = *name;
    for (QChar &c : text) {
        if (isNewline(c))
            c = QLatin1Char(' ');
    }
    // Trimmed after the newlines became spaces, and before the cut, so outer blanks don't count
    // towards the limit.
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return leadingCharacters(text, maximumNameCharacters);
}

} // namespace nemba
