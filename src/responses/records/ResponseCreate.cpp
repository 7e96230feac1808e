/*
 * Writes the request that creates a response as JSON and reads it back. Both directions name the
 * same ten keys, so a new member needs an entry in the struct, in the writer and at the matching
 * place in the reader.
 */
#include "ResponseCreate.h"

namespace nemba {

QJsonObject ResponseCreate::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("model"), model)
        .set(QStringLiteral("input"), input)
        .setOptional(QStringLiteral("instructions"), instructions)
        .setOptional(QStringLiteral("reasoning"), reasoning)
        .setOptional(QStringLiteral("nemba_configuration"), configuration)
        .set(QStringLiteral("stream"), stream)
        .set(QStringLiteral("background"), background)
        .set(QStringLiteral("store"), store)
        .setOptional(QStringLiteral("previous_response_id"), previousResponseID)
        .set(QStringLiteral("metadata"), metadata)
        .object();
}

ResponseCreate ResponseCreate::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Filled by position: stream, background and store are three bools in a row, and a changed
    // order would compile and mix them up. They are read as required, so the struct's false
    // defaults do not stand in for a missing key.
    return {object.required<QString>(QStringLiteral("model")),
            object.required<QList<ResponseInputItem>>(QStringLiteral("input")),
            object.optional<QString>(QStringLiteral("instructions")),
            object.optional<ResponseReasoning>(QStringLiteral("reasoning")),
            object.optional<BackendSessionConfigurationChange>(QStringLiteral("nemba_configuration")),
            object.required<bool>(QStringLiteral("stream")),
            object.required<bool>(QStringLiteral("background")),
            object.required<bool>(QStringLiteral("store")),
            object.optional<QString>(QStringLiteral("previous_response_id")),
            object.required<QMap<QString, QString>>(QStringLiteral("metadata"))};
}

} // namespace nemba
