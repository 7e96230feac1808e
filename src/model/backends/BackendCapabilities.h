#pragma once

#include "BackendCommand.h"
#include "BackendModel.h"
#include "BackendSessionConfigurationCapabilities.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// What a bot can do, as it reports it. The registry keeps the latest value per
// bot; the composer builds its model picker and command completions from it.
struct BackendCapabilities
{
    // The model text the bot reports as current.
    QString model;
    // The id of the bot's default model, when it has one.
    std::optional<QString> defaultModelID;
    // The models a session may be switched to.
    QList<BackendModel> models;
    QList<BackendCommand> commands;
    BackendSessionConfigurationCapabilities sessionConfiguration;
    // The bot has routines that can be listed.
    bool routines = false;
    // The bot also lets Nemba create, edit, pause, run and delete its routines.
    bool routineManagement = false;
};

} // namespace nemba
