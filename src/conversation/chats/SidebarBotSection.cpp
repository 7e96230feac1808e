/*
 * Groups a flat list of chats into one section per bot plus a list of chats without a bot, then
 * puts the sections in display order. The chats are filtered and sorted once, each bot picks its
 * own from that list, and lastActivity supplies the key the finished sections are sorted by.
 * Everything works on copies, so the caller's lists stay as they were.
 */
#include "SidebarBotSection.h"

#include <QCollator>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace nemba {

namespace {

bool newerFirst(const Chat &a, const Chat &b)
{
    return a.updatedAt > b.updatedAt;
}

} // namespace

std::optional<QDateTime> SidebarBotSection::lastActivity(const SidebarBotSection &section)
{
    std::optional<QDateTime> latest;
    const auto consider = [&](const Chat &chat) {
        // The archived check matters for the DM, which sections fills in even when it is archived.
        // Chats without messages are passed over, so one holding no more than a draft does not
        // move its bot up.
        if (chat.isArchived() || chat.messages.isEmpty())
            return;
        if (!latest || chat.updatedAt > *latest)
            latest = chat.updatedAt;
    };
    if (section.dm)
        consider(*section.dm);
    for (const Chat &chat : section.chats)
        consider(chat);
    return latest;
}

SidebarSections SidebarBotSection::sections(const QList<Chat> &chats, const QList<Bot> &bots)
{
    QList<Chat> live;
    for (const Chat &chat : chats) {
        if (!chat.isArchived())
            live.append(chat);
    }
    std::stable_sort(live.begin(), live.end(), newerFirst);

    // Names shared by bots on two or more different hosts get host labels.
    QHash<QString, QSet<QString>> hostsByName;
    // Names and hosts are compared in lower case. "Ada" and "ada" on one host give a set of one
    // and no label; put one of them on a second host and both sections get labels.
    for (const Bot &bot : bots)
        hostsByName[bot.configuration.name.toLower()].insert(bot.host.toLower());

    SidebarSections result;
    for (const Bot &bot : bots) {
        SidebarBotSection section{bot, std::nullopt, std::nullopt, {}};
        // Searches all chats rather than the live ones, so an archived DM is still found. The
        // first match in the given order wins.
        for (const Chat &chat : chats) {
            if (chat.isDM && chat.backendID == bot.id()) {
                section.dm = chat;
                break;
            }
        }
        if (hostsByName.value(bot.configuration.name.toLower()).size() >= 2)
            section.hostLabel = bot.host;
        for (const Chat &chat : live) {
            if (!chat.isDM && chat.backendID == bot.id())
                section.chats.append(chat);
        }
        result.sections.append(std::move(section));
    }
    for (const Chat &chat : live) {
        if (!chat.backendID)
            result.unassigned.append(chat);
    }

    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<std::pair<std::optional<QDateTime>, SidebarBotSection>> keyed;
    keyed.reserve(result.sections.size());
    // The key is worked out once per section, before the section is moved from, instead of at each
    // comparison.
    for (SidebarBotSection &section : result.sections)
        keyed.append({lastActivity(section), std::move(section)});
    // Two different times put the later first, and a section with a time goes before one without.
    // Equal times, or none on both sides, fall through to the name.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
        if (a.first && b.first && *a.first != *b.first)
            return *a.first > *b.first;
        if (a.first.has_value() != b.first.has_value())
            return a.first.has_value();
        const int byName = collator.compare(a.second.bot.configuration.name, b.second.bot.configuration.name);
        if (byName != 0)
            return byName < 0;
        // Names the collator treats as equal, such as two differing in case alone, are ordered by
        // id so that the result does not depend on the order of the bots.
        return a.second.id().rawValue < b.second.id().rawValue;
    });
    result.sections.clear();
    for (auto &entry : keyed)
        result.sections.append(std::move(entry.second));
    return result;
}

} // namespace nemba
