#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Lenient reads of omp's JSON: a member of another JSON type counts as missing.

namespace nemba {

// A whole number that fits 64 bits; none for any other value.
[[nodiscard]] inline std::optional<qint64> ompInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() gives its default for anything but a whole number that fits.
    const qint64 integral = value.toInteger(0);
    if (integral == 0 && value.toInteger(1) != 0)
        return std::nullopt;
    return integral;
}

[[nodiscard]] inline std::optional<qint64> ompIntegerMember(const QJsonObject &object, QLatin1StringView key)
{
    return ompInteger(object.value(key));
}

[[nodiscard]] inline std::optional<QString> ompStringMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace nemba
