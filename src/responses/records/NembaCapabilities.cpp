/*
 * Reads and writes an agent's capability document and reduces it to the BackendCapabilities used
 * for a bot. The reduction settles what the document leaves open: the current model's name,
 * missing commands, session configuration and features. toJson keeps absent optionals absent, so
 * those defaults do not leak back into the document.
 */
#include "NembaCapabilities.h"

#include <algorithm>

namespace nemba {

BackendCapabilities NembaCapabilities::backendCapabilities(const QString &botDisplayName) const
{
    BackendCapabilities capabilities;
    // Without a default ID the search is skipped and counts as not found. An ID that matches no
    // model ends the same way: with default "b" and only model "a" listed, the name of "a" is
    // used.
    const auto defaultModel = defaultModelID ? std::find_if(models.cbegin(), models.cend(),
                                                            [&](const NembaModel &m) { return m.id == *defaultModelID; })
                                             : models.cend();
    if (defaultModel != models.cend())
        capabilities.model = defaultModel->name;
    else if (!models.isEmpty())
        capabilities.model = models.first().name;
    else
        capabilities.model = botDisplayName;
    // Passed on even when no listed model has this ID, so it need not belong to the model chosen
    // above.
    capabilities.defaultModelID = defaultModelID;
    for (const NembaModel &model : models)
        capabilities.models.append(model.backendModel());
    // An absent list and an empty one both give no commands here.
    for (const NembaCommand &command : commands.value_or(QList<NembaCommand>()))
        capabilities.commands.append(command.backendCommand());
    // A value made without arguments holds the defaults for a document that declares none.
    capabilities.sessionConfiguration = sessionConfiguration.value_or(BackendSessionConfigurationCapabilities());
    capabilities.routines = features.value(QStringLiteral("routines"), false);
    capabilities.routineManagement = features.value(QStringLiteral("routine_management"), false);
    return capabilities;
}

QJsonObject NembaCapabilities::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("object"), object)
        .set(QStringLiteral("agent_id"), agentID)
        .setOptional(QStringLiteral("default_model_id"), defaultModelID)
        .set(QStringLiteral("models"), models)
        .setOptional(QStringLiteral("commands"), commands)
        .set(QStringLiteral("features"), features)
        .setOptional(QStringLiteral("session_configuration"), sessionConfiguration)
        .set(QStringLiteral("limits"), limits)
        .set(QStringLiteral("endpoints"), endpoints)
        .object();
}

// The values are matched to the members by position, so this order must follow the declaration in
// the struct. Exchanging object and agent_id would still compile, since both are strings. The keys
// are read from top to bottom, and the first failing one decides the error.
NembaCapabilities NembaCapabilities::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("object")),
            object.required<QString>(QStringLiteral("agent_id")),
            object.optional<QString>(QStringLiteral("default_model_id")),
            object.required<QList<NembaModel>>(QStringLiteral("models")),
            object.optional<QList<NembaCommand>>(QStringLiteral("commands")),
            object.required<QMap<QString, bool>>(QStringLiteral("features")),
            object.optional<BackendSessionConfigurationCapabilities>(QStringLiteral("session_configuration")),
            object.required<QMap<QString, JSONValue>>(QStringLiteral("limits")),
            object.required<QMap<QString, NembaEndpoint>>(QStringLiteral("endpoints"))};
}

} // namespace nemba
