/*
 * Checks how the settings router holds a pending destination and a chat to open until someone
 * deals with them. One test walks a table of pending and handled requests, the other counts change
 * signals. Requests are compared by their whole value, including the bot and the action.
 */
#include "SettingsRouter.h"



#include <gtest/gtest.h>

namespace nemba {
namespace {

const BackendID bot{QStringLiteral("managed.local.ada")};

TEST(SettingsRouterTest, MarkHandledClearsOnlyTheSameRequest)
{
    struct Case
    {
        const char *name;
        std::optional<SettingsDestination> pending;
        SettingsDestination handled;
        std::optional<SettingsDestination> after;
    };
    // A handled request clears the pending one only when both are equal. If pairPhone arrives
    // while agents is being handled, pairPhone must stay, and detail does not match edit even on
    // the same bot.
    const Case cases[] = {
        {"same", SettingsDestination::agents(), SettingsDestination::agents(), std::nullopt},
        {"newer request stays", SettingsDestination::pairPhone(), SettingsDestination::agents(),
         SettingsDestination::pairPhone()},
        {"nothing pending", std::nullopt, SettingsDestination::agents(), std::nullopt},
        {"other action on the same bot",
         SettingsDestination::bot({BotAction::Kind::detail, bot}),
         SettingsDestination::bot({BotAction::Kind::edit, bot}),
         SettingsDestination::bot({BotAction::Kind::detail, bot})},
        {"routines for all", SettingsDestination::routines(std::nullopt), SettingsDestination::routines(std::nullopt),
         std::nullopt},
        {"routines for a bot is not routines for all", SettingsDestination::routines(bot),
         SettingsDestination::routines(std::nullopt), SettingsDestination::routines(bot)},
    };
    for (const Case &c : cases) {
        SettingsRouter router(true);
        router.setDestination(c.pending);
        router.markHandled(c.handled);
        EXPECT_EQ(router.destination(), c.after) << c.name;
    }
}

TEST(SettingsRouterTest, EveryWriteNotifiesAndFlagsDoNot)
{
    SettingsRouter router(false);
    int destination = 0;
    int chat = 0;
    QObject::connect(&router, &SettingsRouter::destinationChanged, [&] { ++destination; });
    QObject::connect(&router, &SettingsRouter::chatToOpenChanged, [&] { ++chat; });
    // The same destination is written twice and must signal twice, so a repeated request for a
    // page that was already asked for still gets through.
    router.setDestination(SettingsDestination::addAgent());
    router.setDestination(SettingsDestination::addAgent());
    router.setChatToOpen(FirstRunChat{FirstRunChat::Kind::bot, bot});
    router.setHasOfferedLaunchSetup(true);
    EXPECT_EQ(destination, 2);
    EXPECT_EQ(chat, 1);
    EXPECT_TRUE(router.hasOfferedLaunchSetup());
    EXPECT_FALSE(router.allowsAutomaticSetup());
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    EXPECT_NE(FirstRunChat{FirstRunChat::Kind::firstAvailable}, (FirstRunChat{FirstRunChat::Kind::bot, bot}));
}

} // namespace
} // namespace nemba
