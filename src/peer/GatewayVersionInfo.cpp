/*
 * Maps the version range to and from a JSON object whose keys minimum and maximum are both read as
 * required integers.
 */
#include "GatewayVersionInfo.h"

namespace nemba {

QJsonObject GatewayVersionInfo::toJson() const
{
    return JsonWriter().set(QStringLiteral("minimum"), minimum).set(QStringLiteral("maximum"), maximum).object();
}

GatewayVersionInfo GatewayVersionInfo::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<int>(QStringLiteral("minimum")), object.required<int>(QStringLiteral("maximum"))};
}

} // namespace nemba
