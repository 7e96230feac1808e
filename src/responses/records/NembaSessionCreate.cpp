/*
 * Converts the body of a session create request to and from JSON, under the same three keys in
 * both directions.
 */
#include "NembaSessionCreate.h"

namespace nemba {

QJsonObject NembaSessionCreate::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("agent_id"), agentID)
        .setOptional(QStringLiteral("title"), title)
        .setOptional(QStringLiteral("origin"), origin)
        .object();
}

NembaSessionCreate NembaSessionCreate::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Filled by position: title and origin share a type, so a changed order would swap them
    // without a compile error.
    return {object.required<QString>(QStringLiteral("agent_id")), object.optional<QString>(QStringLiteral("title")),
            object.optional<QString>(QStringLiteral("origin"))};
}

} // namespace nemba
