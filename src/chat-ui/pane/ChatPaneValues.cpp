/*
 * Turns the bots and the connection handed in into the texts the chat pane shows. make() settles
 * the connection first, since the status, the unavailable reason and the placeholder all follow
 * from it. Nothing is kept between calls, so the values must be made again when an input changes.
 */
#include "ChatPaneValues.h"

#include <algorithm>

namespace nemba {

namespace {

// The status text is trimmed first, so one of only spaces also falls back to "Not connected".
QString botReason(const Bot &bot)
{
    const QString said = Bot::statusText(bot.configuration, bot.status).trimmed();
    return said.isEmpty() ? QStringLiteral("Not connected") : said;
}

// The order of the checks matters: a fixed bot's reason hides those of the other bots, and the
// list is known to hold a bot by the time lines are built.
std::optional<QString> unavailableReasonOf(const std::optional<Bot> &fixedBot, ChatConnection connection,
                                           const QList<Bot> &bots)
{
    if (connection == ChatConnection::ready)
        return std::nullopt;
    if (connection == ChatConnection::connecting)
        return QStringLiteral("Connecting…");
    if (fixedBot)
        return botReason(*fixedBot);
    if (bots.isEmpty())
        return QStringLiteral("No bot is set up yet. Add one in Settings.");
    // Each bot's own reason, so a refused key reads as such, not as no bot at all.
    constexpr qsizetype shown = 4;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(bots.size(), shown); ++i)
        lines.append(bots.at(i).configuration.name + QStringLiteral(": ") + botReason(bots.at(i)));
    // With six bots, four get a line and the last line reads "and 2 more".
    if (bots.size() > shown)
        lines.append(QStringLiteral("and %1 more").arg(bots.size() - shown));
    // A single bot's line stands alone, without the heading.
    return bots.size() == 1 ? lines.constFirst() : QStringLiteral("No bot can take a message now.\n") + lines.join(u'\n');
}

} // namespace

ChatPaneValues ChatPaneValues::make(const std::optional<Bot> &fixedBot, bool isDM, ChatConnection agentConnection,
                                    const std::optional<QString> &lastSessionBotName, const QList<Bot> &bots)
{
    ChatPaneValues values;
    // A fixed bot's own status decides, even when the agent's connection differs.
    values.connection = fixedBot ? chatConnectionForStatus(fixedBot->status) : agentConnection;

    // A DM gets no badge. Elsewhere the last session's bot name wins over the fixed bot's.
    if (!isDM) {
        if (lastSessionBotName)
            values.badgeName = lastSessionBotName;
        else if (fixedBot)
            values.badgeName = fixedBot->configuration.name;
    }

    switch (values.connection) {
    case ChatConnection::connecting:
        values.statusText = QStringLiteral("Connecting…");
        break;
    case ChatConnection::notConnected:
        values.statusText = QStringLiteral("Not connected");
        break;
    case ChatConnection::needsSetup:
        // A bot that is set up but cannot be used (a refused key) is not connected either.
        if (fixedBot && fixedBot->status.kind() == BackendConnectionStatus::Kind::unavailable)
            values.statusText = QStringLiteral("Not connected");
        break;
    case ChatConnection::ready:
        break;
    }

    values.unavailableReason = unavailableReasonOf(fixedBot, values.connection, bots);

    // Without a fixed bot the placeholder stays unset, whatever the connection.
    if (fixedBot) {
        const QString &name = fixedBot->configuration.name;
        switch (values.connection) {
        case ChatConnection::ready:
            values.placeholder = QStringLiteral("Message ") + name;
            break;
        case ChatConnection::connecting:
        case ChatConnection::notConnected:
            values.placeholder = name + QStringLiteral(" is not connected");
            break;
        case ChatConnection::needsSetup:
            values.placeholder = QStringLiteral("Set up ") + name + QStringLiteral(" to begin");
            break;
        }
    }
    return values;
}

QString chatConnectionName(ChatConnection connection)
{
    switch (connection) {
    case ChatConnection::ready:
        return QStringLiteral("ready");
    case ChatConnection::connecting:
        return QStringLiteral("connecting");
    case ChatConnection::notConnected:
        return QStringLiteral("notConnected");
    // Leaves the switch for the return below, so the function returns a name on every path.
    case ChatConnection::needsSetup:
        break;
    }
    return QStringLiteral("needsSetup");
}

} // namespace nemba
