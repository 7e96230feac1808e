/*
 * Converts between a list of strings and a stored list value; reading is all or nothing, so one
 * element of another kind gives none rather than a shorter list.
 */
#include "DefaultsStringList.h"

#include "platform/UserDefaults.h"

namespace nemba {

std::optional<QStringList> stringList(const UserDefaults &defaults, const QString &key)
{
    const auto list = defaults.list(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    strings.reserve(list->size());
    for (const DefaultsValue &value : *list) {
        auto string = value.string();
        if (!string)
            return std::nullopt;
        strings.append(std::move(*string));
    }
    // An empty stored list gives an empty result, not none.
    return strings;
}

DefaultsValue stringListValue(const QStringList &strings)
{
    DefaultsValue::List list;
    list.reserve(strings.size());
    for (const QString &string : strings)
        list.append(DefaultsValue(string));
    return DefaultsValue(std::move(list));
}

} // namespace nemba
