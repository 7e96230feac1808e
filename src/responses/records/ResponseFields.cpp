/*
 * Splits off the keys a record does not model and turns them back into a JSON object, on which the
 * record then sets its modelled keys.
 */
#include "ResponseFields.h"

#include <algorithm>

namespace nemba::response_fields {

ResponseFields gathered(const JsonObject &object, std::initializer_list<QString> modelled)
{
    ResponseFields fields;
    for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it) {
        // Only the key is compared, so a modelled key is left out whatever its value.
        if (std::find(modelled.begin(), modelled.end(), it.key()) == modelled.end())
            fields.insert(it.key(), JSONValue::fromJson(object.node(it.key())));
    }
    return fields;
}

QJsonObject written(const ResponseFields &fields)
{
    QJsonObject object;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        object.insert(it.key(), it.value().toJson());
    return object;
}

} // namespace nemba::response_fields
