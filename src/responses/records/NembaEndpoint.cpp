/*
 * Turns an endpoint record into JSON and back under the keys "method" and "path", both of them
 * required when reading.
 */
#include "NembaEndpoint.h"

namespace nemba {

QJsonObject NembaEndpoint::toJson() const
{
    return JsonWriter().set(QStringLiteral("method"), method).set(QStringLiteral("path"), path).object();
}

NembaEndpoint NembaEndpoint::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("method")), object.required<QString>(QStringLiteral("path"))};
}

} // namespace nemba
