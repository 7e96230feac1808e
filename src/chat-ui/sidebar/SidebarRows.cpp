/*
 * Lays out the sidebar as a flat list of rows from one input snapshot, with no state of its own.
 * The routines row comes first, then chats without a bot under a drafts header, then each bot's
 * row followed by its visible chats and buttons. How many chats are visible is settled before the
 * bot row is built, because that row's indicator sums up what stays hidden. Keys are prefixed by
 * the sort of row, which lets the model match rows between rebuilds.
 */
#include "SidebarRows.h"

#include "Bot.h"

#include <algorithm>

namespace nemba::sidebarRows {

namespace {

const QString kSeparator = QStringLiteral(", ");

// Only one indicator fits, so the order ranks them: an unread chat that also has a draft shows
// unread, and while its task runs it shows the spinner.
SidebarRow::Indicator chatIndicator(const Chat &chat, bool running)
{
    if (running)
        return SidebarRow::Indicator::spinner;
    if (chat.isUnread)
        return SidebarRow::Indicator::unread;
    if (chat.hasDraft())
        return SidebarRow::Indicator::draft;
    return SidebarRow::Indicator::none;
}

// A bot that is not configured gets its dot at once, while the three states that may pass during
// start-up show nothing until warnings are allowed.
SidebarRow::Indicator connectionIndicator(const BackendConnectionStatus &status, bool showsWarnings)
{
    switch (status.kind()) {
    case BackendConnectionStatus::Kind::connected:
        return SidebarRow::Indicator::none;
    case BackendConnectionStatus::Kind::notConfigured:
        return SidebarRow::Indicator::statusDot;
    case BackendConnectionStatus::Kind::offline:
    case BackendConnectionStatus::Kind::unavailable:
    case BackendConnectionStatus::Kind::connecting:
        return showsWarnings ? SidebarRow::Indicator::warningDot : SidebarRow::Indicator::none;
    }
    return SidebarRow::Indicator::none;
}

SidebarRow chatRow(const Chat &chat, const std::optional<BackendID> &section, const SidebarRowInput &input)
{
    SidebarRow row;
    row.kind = SidebarRow::Kind::chat;
    row.key = QStringLiteral("chat-") + chat.id;
    row.section = section;
    row.chatID = chat.id;
    row.title = chat.displayTitle(input.configurations);
    // With chat a active and b being opened, both count as current until the opening mark is
    // cleared. While routines are shown, no chat does.
    row.isCurrent = !input.showsRoutines && (chat.id == input.activeID || chat.id == input.opening);
    row.indicator = chatIndicator(chat, input.runningChats.contains(chat.id));
    row.indented = section.has_value();
    row.accessibleName = row.title;
    row.accessibleValue = chatValue(row.isCurrent, row.indicator);
    return row;
}

// The suffix keeps the key apart from the bot's own row: for the id "x" they are "bot-x" and
// "bot-x-show-more". The section tells the view which group the button acts on.
SidebarRow buttonRow(SidebarRow::Kind kind, const BackendID &bot, const QString &suffix, const QString &text)
{
    SidebarRow row;
    row.kind = kind;
    row.key = QStringLiteral("bot-") + bot.rawValue + suffix;
    row.section = bot;
    row.title = text;
    row.accessibleName = text;
    return row;
}

} // namespace

// Collapsing wins over a revealed count but does not erase it, so expanding the group brings the
// same chats back. The cap matters when chats have gone or a step overshot: 15 revealed of 12
// chats gives 12.
int shownCount(bool collapsed, std::optional<int> revealed, int chatCount)
{
    if (collapsed)
        return 0;
    return std::min(revealed.value_or(defaultShown), chatCount);
}

QString chatValue(bool isCurrent, SidebarRow::Indicator indicator)
{
    QStringList parts;
    if (isCurrent)
        parts.append(QStringLiteral("Current chat"));
    switch (indicator) {
    case SidebarRow::Indicator::spinner:
        parts.append(QStringLiteral("Task running"));
        break;
    case SidebarRow::Indicator::unread:
        parts.append(QStringLiteral("Unread"));
        break;
    case SidebarRow::Indicator::draft:
        parts.append(QStringLiteral("Draft"));
        break;
    // The dots describe a bot's connection and chatIndicator does not return them, so they add no
    // words here.
    default:
        break;
    }
    return parts.join(kSeparator);
}

QList<SidebarRow> rows(const SidebarRowInput &input)
{
    QList<SidebarRow> result;

    SidebarRow routines;
    routines.kind = SidebarRow::Kind::routines;
    routines.key = QStringLiteral("sidebar-routines");
    routines.title = QStringLiteral("Routines");
    routines.isCurrent = input.showsRoutines;
    routines.accessibleName = routines.title;
    result.append(routines);

    // The header appears only when it has chats to head.
    if (!input.sections.unassigned.isEmpty()) {
        SidebarRow header;
        header.kind = SidebarRow::Kind::header;
        header.key = QStringLiteral("drafts-header");
        header.title = QStringLiteral("Drafts");
        header.accessibleName = header.title;
        result.append(header);
        for (const Chat &chat : input.sections.unassigned)
            result.append(chatRow(chat, std::nullopt, input));
    }

    for (const SidebarBotSection &group : input.sections.sections) {
        const Bot &bot = group.bot;
        const BackendID &id = bot.id();
        const bool collapsed = input.collapsed.contains(id);
        const auto revealed = input.revealed.find(id);
        const int count = int(group.chats.size());
        const int shown = shownCount(collapsed, revealed != input.revealed.end() ? std::optional(*revealed) : std::nullopt,
                                     count);

        // The bot row stands for what is not listed under it.
        bool running = false;
        // Drafts are not summed up, so a hidden chat with only a draft leaves no sign on the bot
        // row.
        bool unread = false;
        const auto summarise = [&](const Chat &chat) {
            running = running || input.runningChats.contains(chat.id);
            unread = unread || chat.isUnread;
        };
        // The direct-message chat gets no row of its own, so its state always counts towards the
        // bot row.
        if (group.dm)
            summarise(*group.dm);
        // With 8 chats and 5 shown, chats 5, 6 and 7 are summed up. In a collapsed group shown is
        // 0, so all 8 are.
        for (int i = shown; i < count; ++i)
            summarise(group.chats[i]);

        SidebarRow row;
        row.kind = SidebarRow::Kind::bot;
        row.key = QStringLiteral("bot-") + id.rawValue;
        row.section = id;
        row.title = bot.configuration.name;
        row.isCurrent = !input.showsRoutines && input.dmRecipient == id;
        row.hostLabel = group.hostLabel;
        if (bot.configuration.kind != BackendKind::nemba())
            row.badge = bot.configuration.kind.displayName();
        row.hasChats = count > 0;
        row.isCollapsed = collapsed;
        row.statusText = Bot::statusText(bot.configuration, bot.status);
        // A running task hides an unread mark, and either one hides the connection dot.
        row.indicator = running ? SidebarRow::Indicator::spinner
            : unread            ? SidebarRow::Indicator::unread
                                : connectionIndicator(bot.status, input.showsConnectionWarnings);
        row.accessibleName = group.hostLabel ? bot.configuration.name + kSeparator + *group.hostLabel
                                             : bot.configuration.name;
        // The fallback is the status text even while the connection dot is still held back at
        // start-up.
        row.accessibleValue = running ? QStringLiteral("Task running")
            : unread                  ? QStringLiteral("Unread")
                                      : row.statusText;
        result.append(row);

        for (int i = 0; i < shown; ++i)
            result.append(chatRow(group.chats[i], id, input));
        // A collapsed group has shown = 0, which would otherwise pass the next test and put a
        // "Show more" button under it.
        if (collapsed)
            continue;
        if (shown < count)
            result.append(buttonRow(SidebarRow::Kind::showMore, id, QStringLiteral("-show-more"),
                                    QStringLiteral("Show more")));
        // Both buttons can appear together: 20 chats with 15 shown offer more, and also less if
        // defaultShown is below 15.
        if (shown > defaultShown)
            result.append(buttonRow(SidebarRow::Kind::showLess, id, QStringLiteral("-show-less"),
                                    QStringLiteral("Show less")));
    }
    return result;
}

} // namespace nemba::sidebarRows
