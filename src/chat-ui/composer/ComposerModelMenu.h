#pragma once

#include "BackendSessionConfigurationCapabilities.h"
#include "ComposerModelPickerLogic.h"

namespace nemba {

// The composer's model inputs and what its model selector is made of: the
// models shown, the one in effect, the ones that may be picked, and whether
// the reasoning choice fits the model in effect. Pure values.
struct ComposerModelMenu
{
    QList<BackendModel> models;
    std::optional<QString> defaultModelID;
    BackendSessionConfigurationCapabilities capabilities;
    BackendSessionConfiguration reportedConfiguration;
    BackendSessionConfigurationChange acceptedConfiguration;
    BackendSessionConfigurationChange pendingConfiguration;
    // The user's unsent choice.
    BackendSessionConfigurationChange selectedConfiguration;

    // The model named default, else the first.
    [[nodiscard]] std::optional<BackendModel> defaultModel() const;
    // Without the "latest" aliases, unless one is the default.
    [[nodiscard]] QList<BackendModel> visibleModels() const;
    [[nodiscard]] QSet<QString> selectableModelIDs() const;
    [[nodiscard]] std::optional<BackendOverrideChange> modelActionReasoning() const;
    // The reasoning choice does not fit the model in effect.
    [[nodiscard]] bool dropsReasoning() const;
    [[nodiscard]] ComposerModelPickerLogic pickerLogic() const;

    friend bool operator==(const ComposerModelMenu &, const ComposerModelMenu &) = default;

private:
    [[nodiscard]] std::optional<QString> effectiveModelID(const QList<BackendModel> &visible) const;
};

} // namespace nemba
