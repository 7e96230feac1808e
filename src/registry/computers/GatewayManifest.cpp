#include "GatewayManifest.h"

namespace nemba {

QJsonObject GatewayManifest::toJson() const
{
    return JsonWriter().set(QStringLiteral("agents"), agents).set(QStringLiteral("isComplete"), isComplete).object();
}

GatewayManifest GatewayManifest::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    GatewayManifest manifest;
    manifest.agents = object.required<QList<ManifestAgent>>(QStringLiteral("agents"));
    // Older gateways sent no flag; a list they sent named every agent unless it was empty.
    manifest.isComplete = object.optional<bool>(QStringLiteral("isComplete")).value_or(!manifest.agents.isEmpty());
    return manifest;
}

} // namespace nemba
