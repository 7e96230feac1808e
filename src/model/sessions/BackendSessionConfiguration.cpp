/*
 * Merges, stores and hashes the two reported values, with model and reasoning effort handled
 * independently throughout. Writing and reading share the key constants below, so both directions
 * use the same names.
 */
#include "BackendSessionConfiguration.h"

namespace nemba {

namespace {

const QString kModel = QStringLiteral("model");
const QString kReasoningEffort = QStringLiteral("reasoning_effort");

} // namespace

void BackendSessionConfiguration::merge(const BackendSessionConfiguration &incoming)
{
    model = model.updatedWith(incoming.model);
    reasoningEffort = reasoningEffort.updatedWith(incoming.reasoningEffort);
}

QJsonObject BackendSessionConfiguration::toJson() const
{
    return JsonWriter().set(kModel, model).set(kReasoningEffort, reasoningEffort).object();
}

BackendSessionConfiguration BackendSessionConfiguration::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The braces fill the fields in declaration order, so model must stay first.
    return {object.optional<BackendConfiguredValue>(kModel).value_or(BackendConfiguredValue::unknown()),
            object.optional<BackendConfiguredValue>(kReasoningEffort).value_or(BackendConfiguredValue::unknown())};
}

size_t qHash(const BackendSessionConfiguration &configuration, size_t seed)
{
    // The model's hash becomes the seed for the reasoning effort's, which makes the result depend
    // on which field holds which value.
    return qHash(configuration.reasoningEffort, qHash(configuration.model, seed));
}

} // namespace nemba
