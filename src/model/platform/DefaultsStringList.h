#pragma once

#include "platform/DefaultsValue.h"

#include <QStringList>

#include <optional>

namespace nemba {

class UserDefaults;

// The list of strings stored under `key`; none when the key is missing or its
// value is not a list made only of strings.
[[nodiscard]] std::optional<QStringList> stringList(const UserDefaults &defaults, const QString &key);

// A list of strings as a stored value.
[[nodiscard]] DefaultsValue stringListValue(const QStringList &strings);

} // namespace nemba
