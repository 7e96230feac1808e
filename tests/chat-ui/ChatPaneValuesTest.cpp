#include "ChatPaneValues.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

Bot atlas(BackendConnectionStatus status)
{
    Bot bot;
    bot.configuration.id = BackendID{QStringLiteral("atlas")};
    bot.configuration.name = QStringLiteral("Atlas");
    bot.status = std::move(status);
    return bot;
}

struct FixedBotCase
{
    const char *name;
    BackendConnectionStatus status;
    ChatConnection connection;
    std::optional<QString> statusText;
    QString placeholder;
};

TEST(ChatPaneValuesTest, AFixedBotsStatusDecidesConnectionStatusAndPlaceholder)
{
    const QList<FixedBotCase> cases = {
        {"connected", BackendConnectionStatus::connected(QStringLiteral("m")), ChatConnection::ready, std::nullopt,
         QStringLiteral("Message Atlas")},
        {"offline", BackendConnectionStatus::offline(QStringLiteral("down")), ChatConnection::notConnected,
         QStringLiteral("Not connected"), QStringLiteral("Atlas is not connected")},
        {"connecting", BackendConnectionStatus::connecting(), ChatConnection::connecting, QStringLiteral("Connecting…"),
         QStringLiteral("Atlas is not connected")},
        {"unavailable", BackendConnectionStatus::unavailable(QStringLiteral("gone")), ChatConnection::needsSetup,
         QStringLiteral("Not connected"), QStringLiteral("Set up Atlas to begin")},
        {"not configured", BackendConnectionStatus::notConfigured(), ChatConnection::needsSetup, std::nullopt,
         QStringLiteral("Set up Atlas to begin")},
    };
    for (const FixedBotCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The agent's own connection does not count with a fixed bot.
        const ChatPaneValues values = ChatPaneValues::make(atlas(c.status), false, ChatConnection::ready, std::nullopt);
        EXPECT_EQ(values.connection, c.connection);
        EXPECT_EQ(values.statusText, c.statusText);
        EXPECT_EQ(values.placeholder, c.placeholder);
        EXPECT_EQ(values.offersReconnect(), c.connection == ChatConnection::notConnected);
    }
}

TEST(ChatPaneValuesTest, WithoutAFixedBotTheAgentDecidesAndTheComposerKeepsItsOwnPlaceholder)
{
    for (const ChatConnection connection : {ChatConnection::ready, ChatConnection::connecting,
                                            ChatConnection::notConnected, ChatConnection::needsSetup}) {
        const ChatPaneValues values = ChatPaneValues::make(std::nullopt, false, connection, std::nullopt);
        EXPECT_EQ(values.connection, connection);
        EXPECT_FALSE(values.placeholder);
        EXPECT_FALSE(values.badgeName);
    }
}

struct BadgeCase
{
    const char *name;
    bool hasFixedBot;
    bool isDM;
    std::optional<QString> lastSessionBot;
    std::optional<QString> badge;
};

TEST(ChatPaneValuesTest, BadgeNamesTheSessionBotElseTheFixedBotButNeverInADirectChat)
{
    const QList<BadgeCase> cases = {
        {"session bot wins", true, false, QStringLiteral("Vega"), QStringLiteral("Vega")},
        {"fixed bot", true, false, std::nullopt, QStringLiteral("Atlas")},
        {"session bot only", false, false, QStringLiteral("Vega"), QStringLiteral("Vega")},
        {"nothing known", false, false, std::nullopt, std::nullopt},
        {"direct chat", true, true, QStringLiteral("Atlas"), std::nullopt},
    };
    for (const BadgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bot> fixed =
            c.hasFixedBot ? std::optional(atlas(BackendConnectionStatus::connected(QString()))) : std::nullopt;
        EXPECT_EQ(ChatPaneValues::make(fixed, c.isDM, ChatConnection::ready, c.lastSessionBot).badgeName, c.badge);
    }
}

} // namespace
} // namespace nemba
