/*
 * Converts the reasoning options of a request, a single effort text, to and from JSON.
 */
#include "ResponseReasoning.h"

namespace nemba {

QJsonObject ResponseReasoning::toJson() const
{
    return JsonWriter().set(QStringLiteral("effort"), effort).object();
}

ResponseReasoning ResponseReasoning::fromJson(const JsonNode &node)
{
    return {node.object().required<QString>(QStringLiteral("effort"))};
}

} // namespace nemba
