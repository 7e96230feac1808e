/*
 * Writes a response object as JSON and reads one back. The nested configuration, output items and
 * error go through their own conversions, so both methods here only pair keys with members.
 */
#include "OpenResponse.h"

namespace nemba {

QJsonObject OpenResponse::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("status"), status)
        .setOptional(QStringLiteral("model"), model)
        .setOptional(QStringLiteral("session_configuration"), configuration)
        .set(QStringLiteral("output"), output)
        .setOptional(QStringLiteral("error"), error)
        .set(QStringLiteral("metadata"), metadata)
        .object();
}

OpenResponse OpenResponse::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The values fill the struct by position and must follow its declaration order; id and status
    // are both strings, so swapping them would still compile. Note that the member `configuration`
    // travels under "session_configuration".
    return {object.required<QString>(QStringLiteral("id")),
            object.required<QString>(QStringLiteral("status")),
            object.optional<QString>(QStringLiteral("model")),
            object.optional<BackendSessionConfiguration>(QStringLiteral("session_configuration")),
            object.required<QList<ResponseItem>>(QStringLiteral("output")),
            object.optional<ResponseError>(QStringLiteral("error")),
            // Plain servers often leave it out.
            object.optional<QMap<QString, QString>>(QStringLiteral("metadata")).value_or(QMap<QString, QString>())};
}

} // namespace nemba
