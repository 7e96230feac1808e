#pragma once

#include "BackendCommand.h"
#include "BackendModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// omp's model and command lists as Nemba's models and commands. Pure: what
// cannot be read is skipped, nothing fails. A member of another JSON type
// counts as absent; non-blank texts are used untrimmed.
struct OmpCatalogue
{
    // The efforts of a model that reasons; one that does not has "off" alone.
    [[nodiscard]] static const QStringList &reasoningEfforts();

    // "models" of a reply, first of each id kept.
    [[nodiscard]] static QList<BackendModel> availableModels(const QJsonObject &reply);
    // Identified as "<provider>/<id>"; none without both.
    [[nodiscard]] static std::optional<BackendModel> model(const QJsonObject &object);

    // "commands" of a reply or an announcement, first of each name kept.
    [[nodiscard]] static QList<BackendCommand> availableCommands(const QJsonObject &reply);
    [[nodiscard]] static std::optional<BackendCommand> command(const QJsonObject &object);
    [[nodiscard]] static std::optional<BackendCommandChoice> commandChoice(const QJsonObject &object);
    // "<a|b> [c]": one argument per bracketed token.
    [[nodiscard]] static QList<BackendCommandArgument> usageArguments(const QString &usage);
    [[nodiscard]] static std::optional<BackendCommandArgument> usageArgument(const QString &token);
};

} // namespace nemba
