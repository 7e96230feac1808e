/*
 * Converts an error object to and from JSON.
 */
#include "ResponseError.h"

namespace nemba {

QJsonObject ResponseError::toJson() const
{
    return JsonWriter().set(QStringLiteral("code"), code).set(QStringLiteral("message"), message).object();
}

ResponseError ResponseError::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Both members are strings filled by position, so code has to stay ahead of message as in the
    // struct.
    return {object.required<QString>(QStringLiteral("code")), object.required<QString>(QStringLiteral("message"))};
}

} // namespace nemba
