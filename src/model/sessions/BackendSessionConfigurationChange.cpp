/*
 * Combines successive change requests and filters them by what a back end declares. Calling
 * applicable() once per application splits one change into parts that never share a field, because
 * a field's capabilities name a single application. The filter returns a new value and leaves the
 * stored change whole.
 */
#include "BackendSessionConfigurationChange.h"

#include "RecordHasher.h"

namespace nemba {

namespace {

const QString kChangeModel = QStringLiteral("model");
const QString kChangeReasoningEffort = QStringLiteral("reasoning_effort");

std::optional<BackendOverrideChange> applicableField(const std::optional<BackendOverrideChange> &change,
                                                     const std::optional<BackendConfigurationFieldCapabilities> &field,
                                                     BackendConfigurationApplication application)
{
    // The null checks must come first, since the last test dereferences the field. For example, a
    // model declared as sessionMutation is dropped when the caller asks for requestParameter.
    if (!change || !field || field->application != application)
        return std::nullopt;
    // Only a change of kind inherit needs this extra support; other kinds pass once the
    // application matches.
    if (change->kind() == BackendOverrideChange::Kind::inherit && !field->supportsInheritance)
        return std::nullopt;
    return change;
}

} // namespace

void BackendSessionConfigurationChange::merge(const BackendSessionConfigurationChange &incoming)
{
    // An inherit change is a present value, so it does replace a stored one; only an absent field
    // is skipped.
    if (incoming.model)
        model = incoming.model;
    if (incoming.reasoningEffort)
        reasoningEffort = incoming.reasoningEffort;
}

BackendSessionConfigurationChange BackendSessionConfigurationChange::applicable(
    const BackendSessionConfigurationCapabilities &capabilities, BackendConfigurationApplication application) const
{
    return {applicableField(model, capabilities.model, application),
            applicableField(reasoningEffort, capabilities.reasoningEffort, application)};
}

QJsonObject BackendSessionConfigurationChange::toJson() const
{
    return JsonWriter().setOptional(kChangeModel, model).setOptional(kChangeReasoningEffort, reasoningEffort).object();
}

BackendSessionConfigurationChange BackendSessionConfigurationChange::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.optional<BackendOverrideChange>(kChangeModel), object.optional<BackendOverrideChange>(kChangeReasoningEffort)};
}

size_t qHash(const BackendSessionConfigurationChange &change, size_t seed)
{
    return RecordHasher(seed).add(change.model).add(change.reasoningEffort).value();
}

} // namespace nemba
