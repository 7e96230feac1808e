/*
 * Converts the two optional capabilities to and from JSON and hashes them, keeping an absent field
 * absent in both directions.
 */
#include "BackendSessionConfigurationCapabilities.h"

#include "RecordHasher.h"

namespace nemba {

QJsonObject BackendSessionConfigurationCapabilities::toJson() const
{
    return JsonWriter()
        .setOptional(QStringLiteral("model"), model)
        .setOptional(QStringLiteral("reasoning_effort"), reasoningEffort)
        .object();
}

BackendSessionConfigurationCapabilities BackendSessionConfigurationCapabilities::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Both fields are passed explicitly, even when empty, which overrides the struct's default
    // initialisers. Filling in a default-made value key by key would turn a missing key into a
    // declared capability.
    return {object.optional<BackendConfigurationFieldCapabilities>(QStringLiteral("model")),
            object.optional<BackendConfigurationFieldCapabilities>(QStringLiteral("reasoning_effort"))};
}

size_t qHash(const BackendSessionConfigurationCapabilities &capabilities, size_t seed)
{
    return RecordHasher(seed).add(capabilities.model).add(capabilities.reasoningEffort).value();
}

} // namespace nemba
