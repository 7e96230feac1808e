#pragma once

#include "BackendID.h"

#include <optional>
#include <variant>

namespace nemba {

// A request concerning one configured bot.
struct BotAction
{
    enum class Kind { detail, edit, remove, routines };

    Kind kind = Kind::detail;
    BackendID backendID;

    friend bool operator==(const BotAction &, const BotAction &) = default;
};

// The routines filter: one bot, or all bots when absent.
struct RoutinesTarget
{
    std::optional<BackendID> bot;

    friend bool operator==(const RoutinesTarget &, const RoutinesTarget &) = default;
};

// What the settings window is asked to show.
struct SettingsDestination
{
    enum class Kind { bot, routines, agents, addAgent, pairPhone, pairComputer };

    Kind kind = Kind::agents;
    // Set for `bot` only.
    std::optional<BotAction> action;
    // For `routines`: the bot to filter by; absent means all bots.
    std::optional<BackendID> routinesBot;

    [[nodiscard]] static SettingsDestination bot(BotAction action) { return {Kind::bot, std::move(action), {}}; }
    [[nodiscard]] static SettingsDestination routines(std::optional<BackendID> bot) { return {Kind::routines, {}, std::move(bot)}; }
    [[nodiscard]] static SettingsDestination agents() { return {Kind::agents, {}, {}}; }
    [[nodiscard]] static SettingsDestination addAgent() { return {Kind::addAgent, {}, {}}; }
    [[nodiscard]] static SettingsDestination pairPhone() { return {Kind::pairPhone, {}, {}}; }
    [[nodiscard]] static SettingsDestination pairComputer() { return {Kind::pairComputer, {}, {}}; }

    friend bool operator==(const SettingsDestination &, const SettingsDestination &) = default;
};

// The chat the main window opens after setup.
struct FirstRunChat
{
    enum class Kind { bot, firstAvailable };

    Kind kind = Kind::firstAvailable;
    // Set for `bot` only.
    std::optional<BackendID> backendID;

    friend bool operator==(const FirstRunChat &, const FirstRunChat &) = default;
};

} // namespace nemba
