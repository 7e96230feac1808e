#pragma once

#include "BackendModel.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationCapabilities.h"
#include "ComposerConfigurationDraft.h"
#include "ConfigurationBackendRoute.h"

#include <QList>

#include <optional>

namespace nemba {

// What the chat pane knows of the bot a draft is addressed to: its models and
// session controls, and the configuration of its newest thread with a session
// in this chat. Without a single addressed bot every part is empty.
struct ChatPaneBotConfiguration
{
    QList<BackendModel> models;
    std::optional<QString> defaultModelID;
    BackendSessionConfigurationCapabilities capabilities{std::nullopt, std::nullopt};
    BackendSessionConfigurationChange pending;
    BackendSessionConfigurationChange accepted;
    BackendSessionConfiguration reported;

    friend bool operator==(const ChatPaneBotConfiguration &, const ChatPaneBotConfiguration &) = default;
};

// How the chat pane keeps its unsent model choice in step with the chat:
// each function is one reaction to one kind of change.
namespace chatPaneDraft {

// The picker wrote `selection`: it is kept only for a single addressed bot.
void select(ComposerConfigurationDraft &draft, const BackendSessionConfigurationChange &selection,
            const ConfigurationBackendRoute &route);

// The draft's text now reaches `route`: several candidates drop the choice,
// an undecided route keeps it, one bot keeps it only when it is the draft's own.
void followRoute(ComposerConfigurationDraft &draft, const ConfigurationBackendRoute &route);

// The thread shows `taken` pending or accepted: the parts it carries go.
void dropTaken(ComposerConfigurationDraft &draft, const BackendSessionConfigurationChange &taken);

// The bot reported `reported`: the parts it already reflects go.
void dropReported(ComposerConfigurationDraft &draft, const BackendSessionConfiguration &reported);

// The bot's models or controls changed: parts it can no longer take go.
void reconcile(ComposerConfigurationDraft &draft, const ChatPaneBotConfiguration &bot);

// What goes out with a message: the choice only when it was made for the addressed bot.
[[nodiscard]] BackendSessionConfigurationChange changeToSend(const ComposerConfigurationDraft &draft,
                                                             const ConfigurationBackendRoute &route);

} // namespace chatPaneDraft
} // namespace nemba
