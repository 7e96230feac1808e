/*
 * Keeps a pending choice together with the bot it belongs to. adopt sets both, reconcile clears
 * both when the bot changes, and remainder works out which fields are still pending without
 * touching the draft.
 */
#include "ComposerConfigurationDraft.h"

namespace nemba {

void ComposerConfigurationDraft::adopt(const BackendSessionConfigurationChange &newSelection,
                                       const std::optional<BackendID> &backend)
{
    if (!backend || (!newSelection.model && !newSelection.reasoningEffort)) {
        *this = {};
        return;
    }
    backendID = backend;
    selection = newSelection;
}

void ComposerConfigurationDraft::reconcile(const std::optional<BackendID> &backend)
{
    // A draft without a bot differs from every given bot, so it is dropped as well.
    if (isEmpty() || !backend || backendID == backend)
        return;
    *this = {};
}

BackendSessionConfigurationChange ComposerConfigurationDraft::remainder(
    const BackendSessionConfigurationChange &selection, const BackendSessionConfigurationChange &taken)
{
    // Exact text: the bot's report is what it took, so a case change is not taken over.
    const auto kept = [](const std::optional<BackendOverrideChange> &field,
                         const std::optional<BackendOverrideChange> &takenField) {
        // Kind and value must both agree; a field missing from taken stays pending.
        const bool taken = field && takenField && field->kind() == takenField->kind()
                           && field->value() == takenField->value();
        return taken ? std::nullopt : field;
    };
    return {kept(selection.model, taken.model), kept(selection.reasoningEffort, taken.reasoningEffort)};
}

} // namespace nemba
