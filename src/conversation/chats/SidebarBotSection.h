#pragma once

#include "Bot.h"
#include "Chat.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

struct SidebarSections;

// One bot's group in the sidebar: its direct chat and its other live chats.
// Identified by the bot's id.
struct SidebarBotSection
{
    Bot bot;
    std::optional<Chat> dm;
    // The bot's host, only when another bot of the same name lives elsewhere.
    std::optional<QString> hostLabel;
    // Not DMs, not archived, newest first.
    QList<Chat> chats;

    [[nodiscard]] const BackendID &id() const { return bot.id(); }

    // Builds the sections from all chats (archived ones included, in the
    // store's order) and the bots in registry order. A chat of a bot that is
    // not among `bots` appears nowhere. Pure.
    [[nodiscard]] static SidebarSections sections(const QList<Chat> &chats, const QList<Bot> &bots);
    // The latest update among the section's DM and chats that are live and
    // hold a message; none when there is no such chat.
    [[nodiscard]] static std::optional<QDateTime> lastActivity(const SidebarBotSection &section);

    friend bool operator==(const SidebarBotSection &, const SidebarBotSection &) = default;
};

// What the sidebar shows, in display order.
struct SidebarSections
{
    // Live chats addressed to no bot, newest first.
    QList<Chat> unassigned;
    // Most recently active first; bots without activity last, by name, then id.
    QList<SidebarBotSection> sections;
};

} // namespace nemba
