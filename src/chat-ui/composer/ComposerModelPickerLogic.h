#pragma once

#include "BackendConfigurationFieldCapabilities.h"
#include "BackendConfiguredValue.h"
#include "BackendModel.h"
#include "BackendOverrideChange.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationChange.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace nemba {

// "claude-sonnet-4-5-20250929" → "Claude Sonnet 4.5 20250929", "gpt-4o-mini" → "GPT-4o Mini".
[[nodiscard]] QString modelDisplayName(const QString &name);
// One word: a few known spellings (DeepSeek, GPT, GLM, AI, MiniMax, MiMo), else
// the first character upper-cased and the rest kept (xAI → XAI).
[[nodiscard]] QString modelWordDisplayName(const QString &word);
// "x_high" → "X High".
[[nodiscard]] QString effortDisplayName(const QString &effort);

// A titled group of a bot's models; a section without a name shows no header.
struct ModelMenuSection
{
    QString id;
    std::optional<QString> name;
    QList<BackendModel> models;

    // Grouped by provider, in the order of each group's first model.
    [[nodiscard]] static QList<ModelMenuSection> sections(const QList<BackendModel> &models);

    friend bool operator==(const ModelMenuSection &, const ModelMenuSection &) = default;
};

// Where the value of one configuration field comes from now.
struct ConfigurationFieldState
{
    enum class Kind { pending, accepted, reported, none };

    Kind kind = Kind::none;
    std::optional<BackendOverrideChange> change;
    BackendConfiguredValue reported;

    [[nodiscard]] static ConfigurationFieldState resolve(const std::optional<BackendOverrideChange> &pending,
                                                         const std::optional<BackendOverrideChange> &accepted,
                                                         const BackendConfiguredValue &reported);
    [[nodiscard]] std::optional<QString> value() const;
    [[nodiscard]] bool isInherit() const;
    // "pending", "accepted", "inherited", "overridden" or "confirmed".
    [[nodiscard]] std::optional<QString> word() const;
};

// The label, with ", " and the state's word when the row is selected.
[[nodiscard]] QString labelWithState(const QString &label, const ConfigurationFieldState &state, bool isSelected);

// ", reasoning High, overridden" and the like, for the selector's accessibility value.
[[nodiscard]] QString reasoningDescription(const ConfigurationFieldState &reasoning, const BackendConfiguredValue &reported);

// Sections narrowed to a search: a section whose name matches stays whole,
// otherwise it keeps the models whose display name, name or id contain it.
[[nodiscard]] QList<ModelMenuSection> filteredSections(const QList<ModelMenuSection> &sections, const QString &query);

// The model and reasoning choice behind the composer's model selector.
struct ComposerModelPickerLogic
{
    struct Header
    {
        QString title;
        QString sectionID;
        friend bool operator==(const Header &, const Header &) = default;
    };
    struct Effort
    {
        QString value;
        friend bool operator==(const Effort &, const Effort &) = default;
    };
    struct InheritModel
    {
        friend bool operator==(const InheritModel &, const InheritModel &) = default;
    };
    struct InheritReasoning
    {
        friend bool operator==(const InheritReasoning &, const InheritReasoning &) = default;
    };
    struct Row
    {
        std::variant<Header, BackendModel, Effort, InheritModel, InheritReasoning> value;

        // "header-<section>", the model id, "effort-<value>", "inherit-model", "inherit-reasoning".
        [[nodiscard]] QString id() const;
        friend bool operator==(const Row &, const Row &) = default;
    };

    QList<ModelMenuSection> sections;
    std::optional<QString> effectiveModelID;
    std::optional<QString> inheritedModelID;
    QSet<QString> selectableModelIDs;
    bool supportsModelInheritance = false;
    std::optional<BackendConfigurationFieldCapabilities> reasoningCapabilities;
    std::optional<BackendOverrideChange> modelActionReasoning;
    BackendSessionConfiguration reportedConfiguration;
    BackendSessionConfigurationChange acceptedConfiguration;
    BackendSessionConfigurationChange pendingConfiguration;

    [[nodiscard]] const BackendModel *model(const QString &id) const;
    [[nodiscard]] bool showsInheritModel(const QString &query) const;
    [[nodiscard]] QList<Row> rows(const QString &query) const;
    [[nodiscard]] bool isModelSelected(const QString &modelID) const;
    [[nodiscard]] BackendSessionConfigurationChange selectingModel(const QString &modelID,
                                                                   const BackendSessionConfigurationChange &current) const;
    [[nodiscard]] BackendSessionConfigurationChange inheritingModel(const BackendSessionConfigurationChange &current) const;
    [[nodiscard]] ConfigurationFieldState modelState() const;
    [[nodiscard]] ConfigurationFieldState reasoningState() const;
    // The selector button's model: the effective one, else the first selectable.
    [[nodiscard]] std::optional<BackendModel> currentModel() const;
    [[nodiscard]] QString accessibilityValue() const;
    // Whether the reasoning change fits the model: exact efforts that hold it, or
    // inherit where inheritance is supported.
    [[nodiscard]] bool reasoningFits(const std::optional<BackendOverrideChange> &reasoning, const QString &modelID) const;
};

} // namespace nemba
