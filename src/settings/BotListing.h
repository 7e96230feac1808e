#pragma once

#include "BackendConfiguration.h"
#include "BackendConnectionStatus.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

class BackendRegistry;

// The direct bots that share one endpoint identity.
struct AgentGroup
{
    // "direct." + the endpoint key.
    QString id;
    QString title;
    QList<BackendConfiguration> configurations;

    friend bool operator==(const AgentGroup &, const AgentGroup &) = default;
};

// The colour of a row's status dot.
enum class StatusDotColor { none, orange, secondary };

// One row of the settings bot list.
struct BotRowPresentation
{
    QString title;
    QString detail;
    StatusDotColor status = StatusDotColor::none;
    // Empty: no badge.
    QString badge;

    friend bool operator==(const BotRowPresentation &, const BotRowPresentation &) = default;
};

// A row's context menu.
struct BotMenu
{
    enum class Kind { direct, missingComputer, manage, empty };

    Kind kind = Kind::empty;
    // "Manage on <host>" for `manage`.
    QString manageTitle;

    friend bool operator==(const BotMenu &, const BotMenu &) = default;
};

// The bot lists of the settings window, computed afresh from the registry on
// each change; the bots of this computer are not among them. Main thread.
namespace BotListing {

// Managed bots on other computers: each paired computer's, in pairing order,
// then those whose computer is no longer paired.
[[nodiscard]] QList<BackendConfiguration> syncedBots(const BackendRegistry &registry);
// Direct bots grouped by endpoint, sorted by title ignoring letter case, ties by id.
[[nodiscard]] QList<AgentGroup> directGroups(const BackendRegistry &registry);
[[nodiscard]] BotRowPresentation row(const BackendConfiguration &configuration, const BackendRegistry &registry);
[[nodiscard]] BotMenu menu(const BackendConfiguration &configuration, const BackendRegistry &registry);
[[nodiscard]] StatusDotColor statusColor(BackendConnectionStatus::Kind kind);

} // namespace BotListing

} // namespace nemba
