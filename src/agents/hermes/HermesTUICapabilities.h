#pragma once

#include "BackendCommand.h"
#include "BackendModel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Reading what a Hermes gateway offers: its models from "model.options" and
// the slash commands Nemba lets users run from "commands.catalog".
// Mistyped or missing members count as absent; nothing here fails.
namespace nemba::HermesTUICapabilities {

struct CommandCatalog
{
    // The offered commands, in catalogue order.
    QList<BackendCommand> commands;
    // Lower-case command or alias name to the spelling sent to Hermes.
    QHash<QString, QString> dispatchable;
};

// Built-in commands users may run from a chat.
[[nodiscard]] const QSet<QString> &offeredBuiltinCommands();
// Built-in commands that would act on the session behind Nemba's back.
[[nodiscard]] const QSet<QString> &withheldBuiltinCommands();

[[nodiscard]] CommandCatalog parseCommandCatalog(const QJsonObject &catalog);

// Every listed model of the authenticated providers, first of each
// provider and display name.
[[nodiscard]] QList<BackendModel> modelsFromOptions(const QJsonObject &options);
[[nodiscard]] QList<BackendModel> providerModels(const QJsonObject &provider);
// The efforts one model's capability object names (it may be absent).
[[nodiscard]] QStringList reasoningEfforts(const QJsonObject &capability);
// Whether any model's capability object carries "reasoning_efforts".
[[nodiscard]] bool reportsReasoningEfforts(const QJsonObject &options);

} // namespace nemba::HermesTUICapabilities
