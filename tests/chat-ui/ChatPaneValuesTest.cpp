/*
 * Checks ChatPaneValues::make as a plain function of its arguments, with no window or event loop.
 * Rows of a table pass through the same call, and SCOPED_TRACE puts the row into a failure
 * message. With a fixed bot, its status decides the connection, the texts and the placeholder;
 * without one, the agent's connection counts, and the reasons come from the bots passed as the
 * last argument. The badge is tested apart from both, as it depends on the session's bot name, the
 * fixed bot and the direct chat flag.
 */
#include "ChatPaneValues.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

// The id and name stay constant because the expected texts below contain "Atlas". A case that
// needs another name changes it on the returned copy.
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
    // An empty optional means that no text is expected at all. The comparison is between
    // optionals, so an empty string would not match it.
    std::optional<QString> statusText;
    QString placeholder;
    std::optional<QString> reason;
};

TEST(ChatPaneValuesTest, AFixedBotsStatusDecidesConnectionStatusAndPlaceholder)
{
    // An offline reason passes through unchanged, line break included, while an empty one falls
    // back to the status text "Not connected". The last row computes its reason with
    // Bot::statusText, so it checks agreement with that function and no fixed wording.
    const QList<FixedBotCase> cases = {
        {"connected", BackendConnectionStatus::connected(QStringLiteral("m")), ChatConnection::ready, std::nullopt,
         QStringLiteral("Message Atlas"), std::nullopt},
        {"offline", BackendConnectionStatus::offline(QStringLiteral("omp exited (code 1).\nNo models available.")),
         ChatConnection::notConnected, QStringLiteral("Not connected"), QStringLiteral("Atlas is not connected"),
         QStringLiteral("omp exited (code 1).\nNo models available.")},
        {"offline, saying nothing", BackendConnectionStatus::offline(QString()), ChatConnection::notConnected,
         QStringLiteral("Not connected"), QStringLiteral("Atlas is not connected"), QStringLiteral("Not connected")},
        {"connecting", BackendConnectionStatus::connecting(), ChatConnection::connecting, QStringLiteral("Connecting…"),
         QStringLiteral("Atlas is not connected"), QStringLiteral("Connecting…")},
        {"a refused key", BackendConnectionStatus::unavailable(QStringLiteral("The bot refused its API key (HTTP 401).")),
         ChatConnection::needsSetup, QStringLiteral("Not connected"), QStringLiteral("Set up Atlas to begin"),
         QStringLiteral("The bot refused its API key (HTTP 401).")},
        {"not configured", BackendConnectionStatus::notConfigured(), ChatConnection::needsSetup, std::nullopt,
         QStringLiteral("Set up Atlas to begin"), Bot::statusText(atlas(BackendConnectionStatus::notConfigured()).configuration, BackendConnectionStatus::notConfigured())},
    };
    for (const FixedBotCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The agent's own connection does not count with a fixed bot.
        const ChatPaneValues values = ChatPaneValues::make(atlas(c.status), false, ChatConnection::ready, std::nullopt);
        EXPECT_EQ(values.connection, c.connection);
        EXPECT_EQ(values.statusText, c.statusText);
        EXPECT_EQ(values.placeholder, c.placeholder);
        EXPECT_EQ(values.unavailableReason, c.reason);
        // Derived from the row: the two offline rows expect an offer to reconnect, the other four
        // expect none.
        EXPECT_EQ(values.offersReconnect(), c.connection == ChatConnection::notConnected);
    }
}

TEST(ChatPaneValuesTest, WithoutAFixedBotTheAgentDecidesAndTheComposerKeepsItsOwnPlaceholder)
{
    const std::pair<ChatConnection, std::optional<QString>> cases[] = {
        {ChatConnection::ready, std::nullopt},
        {ChatConnection::connecting, QStringLiteral("Connecting…")},
        {ChatConnection::notConnected, QStringLiteral("No bot is set up yet. Add one in Settings.")},
        {ChatConnection::needsSetup, QStringLiteral("No bot is set up yet. Add one in Settings.")},
    };
    // With bots set up, each says why it cannot take the message.
    const Bot refused = atlas(BackendConnectionStatus::unavailable(QStringLiteral("The bot refused its API key (HTTP 401).")));
    Bot down = atlas(BackendConnectionStatus::offline(QString()));
    down.configuration.name = QStringLiteral("Bo");
    // One bot gives a single line of name and reason, without a heading.
    EXPECT_EQ(ChatPaneValues::make(std::nullopt, false, ChatConnection::needsSetup, std::nullopt, {refused}).unavailableReason,
              QStringLiteral("Atlas: The bot refused its API key (HTTP 401)."));
    // Two bots bring a heading, then one line each in the order passed. Bo was offline with an
    // empty reason, so its line ends in "Not connected".
    EXPECT_EQ(ChatPaneValues::make(std::nullopt, false, ChatConnection::notConnected, std::nullopt, {refused, down})
                  .unavailableReason,
              QStringLiteral("No bot can take a message now.\nAtlas: The bot refused its API key (HTTP 401).\nBo: Not connected"));
    for (const auto &[connection, reason] : cases) {
        // The bot list is left out here, so the reason is the general hint about Settings and not
        // a line for each bot.
        const ChatPaneValues values = ChatPaneValues::make(std::nullopt, false, connection, std::nullopt);
        EXPECT_EQ(values.connection, connection);
        EXPECT_EQ(values.unavailableReason, reason);
        // This tests that the optional is empty, not that its text is: the composer then falls
        // back to its own placeholder.
        EXPECT_FALSE(values.placeholder);
        EXPECT_FALSE(values.badgeName);
    }
}

// The direct chat row sets both a fixed bot and a session bot, so its empty badge shows that isDM
// outranks the two sources.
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
        // Wrapping the bot in std::optional gives both arms of the conditional a common type,
        // since std::nullopt alone does not convert to a Bot.
        const std::optional<Bot> fixed =
            c.hasFixedBot ? std::optional(atlas(BackendConnectionStatus::connected(QString()))) : std::nullopt;
        EXPECT_EQ(ChatPaneValues::make(fixed, c.isDM, ChatConnection::ready, c.lastSessionBot).badgeName, c.badge);
    }
}

} // namespace
} // namespace nemba
