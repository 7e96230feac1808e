/*
 * Derives what the model selector shows from the models, the capabilities and four layers of
 * configuration: the user's unsent choice, the pending change, the accepted change and the
 * reported state. The visible list comes first, and the model in effect is then looked for among
 * its available entries. The reasoning choice is resolved separately and tested against that
 * model. pickerLogic() gathers the results into one value that ComposerModelPickerLogic works on
 * without coming back here. Nothing is cached, so each call reads the fields as they are at that
 * moment.
 */
#include "ComposerModelMenu.h"

#include <QRegularExpression>

#include <algorithm>

namespace nemba {

namespace {

// Matches "latest" as a whole piece of the id, in any case: "vendor/model-latest" and
// "model:LATEST" count, "model-latest2" does not.
bool isLatestAlias(const QString &id)
{
    static const QRegularExpression separators(QStringLiteral("[-_: /]"));
    const QStringList pieces = id.toLower().split(separators, Qt::SkipEmptyParts);
    return pieces.contains(QStringLiteral("latest"));
}

// An empty id, an id that is not in the list and a model marked unavailable all give false, so
// callers can pass an unresolved candidate directly.
bool isAvailableIn(const QList<BackendModel> &visible, const std::optional<QString> &id)
{
    return id && std::any_of(visible.cbegin(), visible.cend(), [&](const BackendModel &m) {
               return m.id() == *id && m.isAvailable();
           });
}

std::optional<QString> firstAvailable(const QList<BackendModel> &visible)
{
    const auto it = std::find_if(visible.cbegin(), visible.cend(), [](const BackendModel &m) { return m.isAvailable(); });
    return it == visible.cend() ? std::nullopt : std::optional(it->id());
}

} // namespace

// A default id that names no model in the list falls through to the first one, so the result is
// empty only when there are no models. Availability is not looked at here; callers check it.
std::optional<BackendModel> ComposerModelMenu::defaultModel() const
{
    if (models.isEmpty())
        return std::nullopt;
    if (defaultModelID) {
        const auto it = std::find_if(models.cbegin(), models.cend(), [&](const BackendModel &m) { return m.id() == *defaultModelID; });
        if (it != models.cend())
            return *it;
    }
    return models.first();
}

QList<BackendModel> ComposerModelMenu::visibleModels() const
{
    const auto fallback = defaultModel();
    QList<BackendModel> result;
    for (const BackendModel &model : models) {
        // The default is kept by id even when it is an alias; otherwise a list could lose the very
        // model that is in effect.
        if ((fallback && model.id() == fallback->id()) || !isLatestAlias(model.id()))
            result.append(model);
    }
    return result;
}

QSet<QString> ComposerModelMenu::selectableModelIDs() const
{
    QSet<QString> ids;
    // Without the model capability nothing can be picked, though the models are still listed.
    if (!capabilities.model)
        return ids;
    for (const BackendModel &model : visibleModels()) {
        if (model.isAvailable())
            ids.insert(model.id());
    }
    return ids;
}

// Takes the first layer that holds a reasoning change, newest first: selected, pending, accepted,
// and then the reported value rewritten as a change. An empty result means that no reasoning
// choice is known, which dropsReasoning() treats as nothing to drop.
std::optional<BackendOverrideChange> ComposerModelMenu::modelActionReasoning() const
{
    if (selectedConfiguration.reasoningEffort)
        return selectedConfiguration.reasoningEffort;
    if (pendingConfiguration.reasoningEffort)
        return pendingConfiguration.reasoningEffort;
    if (acceptedConfiguration.reasoningEffort)
        return acceptedConfiguration.reasoningEffort;
    const BackendConfiguredValue &reported = reportedConfiguration.reasoningEffort;
    switch (reported.kind()) {
    case BackendConfiguredValue::Kind::inherited:
        return BackendOverrideChange::inherit();
    case BackendConfiguredValue::Kind::overridden:
    case BackendConfiguredValue::Kind::known:
        return BackendOverrideChange::set(*reported.value());
    case BackendConfiguredValue::Kind::unknown:
        break;
    }
    return std::nullopt;
}

// Only the newest layer with a model supplies the candidate. If that model is unavailable, the
// search goes to the default and then to the first available model, not to an older layer: with
// "b" selected but unavailable, "c" accepted and "a" the available default, the result is "a".
std::optional<QString> ComposerModelMenu::effectiveModelID(const QList<BackendModel> &visible) const
{
    const auto fallback = defaultModel();
    const std::optional<QString> defaultID = fallback ? std::optional(fallback->id()) : std::nullopt;
    const BackendConfiguredValue &reported = reportedConfiguration.model;
    // What inheriting means: the model the backend reports as inherited, if it names one, else the
    // default.
    const std::optional<QString> inheritedCandidate =
        reported.kind() == BackendConfiguredValue::Kind::inherited && reported.value() ? reported.value() : defaultID;
    auto fromChange = [&](const BackendOverrideChange &change) {
        return change.kind() == BackendOverrideChange::Kind::inherit ? inheritedCandidate : change.value();
    };
    const std::optional<BackendOverrideChange> requested =
        selectedConfiguration.model ? selectedConfiguration.model : pendingConfiguration.model;
    std::optional<QString> candidate;
    if (requested)
        candidate = fromChange(*requested);
    else if (acceptedConfiguration.model)
        candidate = fromChange(*acceptedConfiguration.model);
    else if (reported.kind() != BackendConfiguredValue::Kind::unknown)
        candidate = reported.value();
    if (isAvailableIn(visible, candidate))
        return candidate;
    if (isAvailableIn(visible, defaultID))
        return defaultID;
    return firstAvailable(visible);
}

// Applies the same test as ComposerModelPickerLogic::reasoningFits, but to the model in effect, so
// the two need to change together. With efforts "low" and "high", a choice of "medium" is dropped.
bool ComposerModelMenu::dropsReasoning() const
{
    const auto reasoning = modelActionReasoning();
    if (!reasoning)
        return false;
    const QList<BackendModel> visible = visibleModels();
    const auto effective = effectiveModelID(visible);
    const auto model = std::find_if(visible.cbegin(), visible.cend(), [&](const BackendModel &m) { return effective && m.id() == *effective; });
    if (model == visible.cend() || !capabilities.reasoningEffort || !model->reasoningEffortsAreExact()
        || model->reasoningEfforts().isEmpty())
        return true;
    if (reasoning->kind() == BackendOverrideChange::Kind::inherit)
        return !capabilities.reasoningEffort->supportsInheritance;
    return !model->reasoningEfforts().contains(*reasoning->value());
}

ComposerModelPickerLogic ComposerModelMenu::pickerLogic() const
{
    const QList<BackendModel> visible = visibleModels();
    const bool drops = dropsReasoning();
    ComposerModelPickerLogic logic;
    logic.sections = ModelMenuSection::sections(visible);
    logic.effectiveModelID = effectiveModelID(visible);
    const BackendConfiguredValue &reported = reportedConfiguration.model;
    const auto fallback = defaultModel();
    // The same fallbacks as effectiveModelID() uses for an inherit change, so that
    // inheritingModel() tests reasoning against the model that inheriting would lead to.
    if (reported.kind() == BackendConfiguredValue::Kind::inherited && isAvailableIn(visible, reported.value()))
        logic.inheritedModelID = reported.value();
    else if (fallback && isAvailableIn(visible, fallback->id()))
        logic.inheritedModelID = fallback->id();
    else
        logic.inheritedModelID = firstAvailable(visible);
    logic.selectableModelIDs = selectableModelIDs();
    logic.supportsModelInheritance = capabilities.model && capabilities.model->supportsInheritance;
    logic.reasoningCapabilities = capabilities.reasoningEffort;
    logic.modelActionReasoning = modelActionReasoning();
    logic.reportedConfiguration = reportedConfiguration;
    logic.acceptedConfiguration = acceptedConfiguration;
    // The unsent choice overlays the pending change field by field, so a newly selected model does
    // not hide a pending reasoning effort.
    logic.pendingConfiguration = {selectedConfiguration.model ? selectedConfiguration.model : pendingConfiguration.model,
                                  selectedConfiguration.reasoningEffort ? selectedConfiguration.reasoningEffort
                                                                        : pendingConfiguration.reasoningEffort};
    // Cleared in all three layers, because ConfigurationFieldState::resolve would otherwise fall
    // back to an older one and show an effort the model lacks. modelActionReasoning stays, so
    // picking another model can still test the choice against it.
    if (drops) {
        logic.reportedConfiguration.reasoningEffort = BackendConfiguredValue::unknown();
        logic.acceptedConfiguration.reasoningEffort.reset();
        logic.pendingConfiguration.reasoningEffort.reset();
    }
    return logic;
}

} // namespace nemba
