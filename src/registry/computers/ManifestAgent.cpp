#include "ManifestAgent.h"

namespace nemba {

QJsonObject ManifestAgent::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("kind"), kind)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("strengths"), strengths)
        .set(QStringLiteral("memoryKey"), memoryNamespace)
        .object();
}

ManifestAgent ManifestAgent::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    ManifestAgent agent;
    agent.id = object.required<QString>(QStringLiteral("id"));
    agent.kind = object.required<QString>(QStringLiteral("kind"));
    agent.name = object.required<QString>(QStringLiteral("name"));
    agent.strengths = object.required<QString>(QStringLiteral("strengths"));
    agent.memoryNamespace = object.required<QString>(QStringLiteral("memoryKey"));
    return agent;
}

} // namespace nemba
