#pragma once

#include "SidebarBotSection.h"

#include "BackendConfiguration.h"
#include "BackendID.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace nemba {

// What one line of the sidebar's list shows, worked out from the chats, the
// bots and the sidebar's view state. Identified by `key`, which is also the
// row's accessibility identifier where it has one.
struct SidebarRow
{
    enum class Kind { routines, header, chat, bot, showMore, showLess };
    // The trailing mark of a chat or bot row: the first that applies.
    enum class Indicator { none, spinner, unread, draft, statusDot, warningDot };

    Kind kind = Kind::chat;
    QString key;
    // The bot group the row belongs to; none outside bot groups.
    std::optional<BackendID> section;
    QString title;
    bool isCurrent = false;
    Indicator indicator = Indicator::none;
    // Chat rows: the chat's id. Bot rows and their buttons: the bot's id is `section`.
    QString chatID;
    bool indented = false;
    // Bot rows.
    std::optional<QString> hostLabel;
    // The kind's display name; empty for our own bots.
    QString badge;
    bool hasChats = false;
    bool isCollapsed = false;
    // The tooltip of a status dot.
    QString statusText;
    QString accessibleName;
    QString accessibleValue;

    friend bool operator==(const SidebarRow &, const SidebarRow &) = default;
};

// Everything a sidebar redraw reads.
struct SidebarRowInput
{
    SidebarSections sections;
    QList<BackendConfiguration> configurations;
    QSet<QString> runningChats;
    bool showsRoutines = false;
    QString activeID;
    std::optional<QString> opening;
    // The bot whose direct chat the window addresses, when it does.
    std::optional<BackendID> dmRecipient;
    QSet<BackendID> collapsed;
    QHash<BackendID, int> revealed;
    bool showsConnectionWarnings = false;
};

namespace sidebarRows {

inline constexpr int defaultShown = 5;
inline constexpr int revealStep = 10;

// How many of a group's chats are listed.
[[nodiscard]] int shownCount(bool collapsed, std::optional<int> revealed, int chatCount);
// The list in display order: Routines, the drafts, then each bot group.
[[nodiscard]] QList<SidebarRow> rows(const SidebarRowInput &input);
// The accessibility value of a chat row.
[[nodiscard]] QString chatValue(bool isCurrent, SidebarRow::Indicator indicator);

} // namespace sidebarRows

} // namespace nemba
