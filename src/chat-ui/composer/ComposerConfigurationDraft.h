#pragma once

#include "BackendID.h"
#include "BackendSessionConfigurationChange.h"

#include <optional>

namespace nemba {

// The user's model and reasoning choice for one chat that has not been sent
// yet, tied to the bot it was made for so that it never travels to another.
// The chat pane keeps one per chat for the life of its view; it is not stored.
struct ComposerConfigurationDraft
{
    std::optional<BackendID> backendID;
    BackendSessionConfigurationChange selection;

    [[nodiscard]] bool isEmpty() const { return !selection.model && !selection.reasoningEffort; }

    // Takes `selection` as the choice made for `backend`; an empty selection or
    // no bot empties the draft.
    void adopt(const BackendSessionConfigurationChange &selection, const std::optional<BackendID> &backend);

    // The message is now addressed to `backend`: a choice made for another bot
    // (or for none) is dropped. No bot yet keeps the draft as it is.
    void reconcile(const std::optional<BackendID> &backend);

    // What of `selection` the bot has not taken over yet, field by field: a field
    // equal in `taken` is dropped.
    [[nodiscard]] static BackendSessionConfigurationChange remainder(
        const BackendSessionConfigurationChange &selection, const BackendSessionConfigurationChange &taken);

    friend bool operator==(const ComposerConfigurationDraft &, const ComposerConfigurationDraft &) = default;
};

} // namespace nemba
