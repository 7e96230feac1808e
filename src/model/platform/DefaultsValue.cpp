/*
 * Holds one value of a fixed set of kinds in a variant. The constructors pick the alternative,
 * kind() derives the kind from its index, and the accessors return a copy or none. Lists and maps
 * are shared constant objects, so copying a value does not copy their elements.
 */
#include "DefaultsValue.h"

namespace nemba {

DefaultsValue::DefaultsValue(QByteArray data)
    : m_value(std::move(data))
{
}

DefaultsValue::DefaultsValue(QString string)
    : m_value(std::move(string))
{
}

DefaultsValue::DefaultsValue(double real)
    : m_value(real)
{
}

DefaultsValue::DefaultsValue(List list)
    : m_value(std::make_shared<const List>(std::move(list)))
{
}

DefaultsValue::DefaultsValue(Map map)
    : m_value(std::make_shared<const Map>(std::move(map)))
{
}

DefaultsValue::Kind DefaultsValue::kind() const
{
    // Relies on Kind and the variant listing the kinds in the same order: index 2 is qint64 and
    // Kind::integer. A new kind must go to the same place in both.
    return Kind(m_value.index());
}

std::optional<QByteArray> DefaultsValue::data() const
{
    if (const auto *value = std::get_if<QByteArray>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<QString> DefaultsValue::string() const
{
    if (const auto *value = std::get_if<QString>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<qint64> DefaultsValue::integer() const
{
    if (const auto *value = std::get_if<qint64>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<double> DefaultsValue::number() const
{
    // An integer beyond 2^53 may be rounded here; integer() gives it exactly.
    if (const auto *value = std::get_if<qint64>(&m_value))
        return double(*value);
    if (const auto *value = std::get_if<double>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<bool> DefaultsValue::boolean() const
{
    if (const auto *value = std::get_if<Boolean>(&m_value))
        return value->value;
    return std::nullopt;
}

std::optional<DefaultsValue::List> DefaultsValue::list() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const List>>(&m_value))
        return **value;
    return std::nullopt;
}

std::optional<DefaultsValue::Map> DefaultsValue::map() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const Map>>(&m_value))
        return **value;
    return std::nullopt;
}

bool operator==(const DefaultsValue &a, const DefaultsValue &b)
{
    if (a.m_value.index() != b.m_value.index())
        return false;
    // The variant's own comparison would compare the pointers, so equal lists made separately
    // would differ.
    if (const auto *list = std::get_if<std::shared_ptr<const DefaultsValue::List>>(&a.m_value))
        return **list == *std::get<std::shared_ptr<const DefaultsValue::List>>(b.m_value);
    if (const auto *map = std::get_if<std::shared_ptr<const DefaultsValue::Map>>(&a.m_value))
        return **map == *std::get<std::shared_ptr<const DefaultsValue::Map>>(b.m_value);
    // A real NaN is unequal even to itself.
    return a.m_value == b.m_value;
}

} // namespace nemba
