/*
 * Converts a model record to JSON, from JSON, and one way to the back-end model. Defaults for
 * left-out keys are filled in while reading, so the other two methods work on plain values.
 */
#include "NembaModel.h"

namespace nemba {

BackendModel NembaModel::backendModel() const
{
    return BackendModel(id, name, provider, providerName, available, std::nullopt, reasoningEfforts,
                        reasoningEffortsAreExact);
}

QJsonObject NembaModel::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("provider"), provider)
        .setOptional(QStringLiteral("provider_name"), providerName)
        .set(QStringLiteral("available"), available)
        .set(QStringLiteral("reasoning_efforts"), reasoningEfforts)
        .set(QStringLiteral("reasoning_efforts_are_exact"), reasoningEffortsAreExact)
        .object();
}

NembaModel NembaModel::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The initialisers follow the member order of the struct. An object with just "id" and "name"
    // gives a model that is available, has an empty effort list and does not call that list exact.
    return {object.required<QString>(QStringLiteral("id")),
            object.required<QString>(QStringLiteral("name")),
            object.optional<QString>(QStringLiteral("provider")),
            object.optional<QString>(QStringLiteral("provider_name")),
            object.optional<bool>(QStringLiteral("available")).value_or(true),
            object.optional<QStringList>(QStringLiteral("reasoning_efforts")).value_or(QStringList()),
            object.optional<bool>(QStringLiteral("reasoning_efforts_are_exact")).value_or(false)};
}

} // namespace nemba
