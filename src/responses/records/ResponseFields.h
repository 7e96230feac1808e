#pragma once

#include "JSONValue.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <initializer_list>

namespace nemba {

// The keys of an open record that it does not model, kept so that a record
// read from one peer and written to another loses none of that peer's keys.
using ResponseFields = QMap<QString, JSONValue>;

namespace response_fields {

// Every member of `object` except the `modelled` keys.
[[nodiscard]] ResponseFields gathered(const JsonObject &object, std::initializer_list<QString> modelled);
// The fields as one JSON object, for the modelled keys to be set over.
[[nodiscard]] QJsonObject written(const ResponseFields &fields);

} // namespace response_fields

} // namespace nemba
