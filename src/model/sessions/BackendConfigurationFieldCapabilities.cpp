/*
 * Writes and reads a setting's change capabilities as a two-key JSON object, and hashes the same
 * two fields that the defaulted equality compares.
 */
#include "BackendConfigurationFieldCapabilities.h"

namespace nemba {

QJsonObject BackendConfigurationFieldCapabilities::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("application"), application)
        .set(QStringLiteral("supports_inheritance"), supportsInheritance)
        .object();
}

BackendConfigurationFieldCapabilities BackendConfigurationFieldCapabilities::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // This aggregate return fills the fields by position, so its order must follow the struct's
    // declaration.
    return {object.required<BackendConfigurationApplication>(QStringLiteral("application")),
            object.required<bool>(QStringLiteral("supports_inheritance"))};
}

size_t qHash(const BackendConfigurationFieldCapabilities &capabilities, size_t seed)
{
    return qHashMulti(seed, qHash(capabilities.application), capabilities.supportsInheritance);
}

} // namespace nemba
