/*
 * Checks how the chat list and the bot list become sidebar sections, and how the set of collapsed
 * sections is kept in user defaults. The section tests pass plain values to a static function and
 * compare ids in order, so nothing carries over from one call to the next. Chats without a bot go
 * to a separate unassigned list, while a bot gets a section even when it has no chats. The
 * preference tests share an in-memory defaults object with the code they check, and read the
 * stored list back to see what a toggle or a rebind wrote.
 */
#include "SidebarBotSection.h"
#include "SidebarSectionPreferences.h"

#include "platform/DefaultsStringList.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>


using namespace nemba;

namespace {

// Only id, name and host vary, so a difference in section order or host label can come from
// nothing else.
Bot bot(const QString &id, const QString &name, const QString &host = QStringLiteral("This computer"))
{
    return Bot{BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, {}, {}, "https://x.test"),
               BackendConnectionStatus::notConfigured(), host};
}

// The time is an offset from a fixed base, so a larger number means a newer chat. A null backend
// makes an unassigned chat, and withMessage = false makes one that has a time but no messages.
Chat chat(const QString &id, std::optional<QString> backend, qint64 seconds, bool withMessage = true)
{
    Chat result;
    result.id = id;
    if (backend)
        result.backendID = BackendID{*backend};
    result.updatedAt = QDateTime::fromSecsSinceEpoch(1700000000 + seconds, Qt::UTC);
    if (withMessage)
        result.messages = {ChatMessage::make("m", MessageOrigin::user(), "x", false, false, false, result.updatedAt)};
    return result;
}

QStringList sectionIDs(const SidebarSections &sections)
{
    QStringList ids;
    for (const SidebarBotSection &section : sections.sections)
        ids.append(section.id().rawValue);
    return ids;
}

QStringList chatIDs(const QList<Chat> &chats)
{
    QStringList ids;
    for (const Chat &chat : chats)
        ids.append(chat.id);
    return ids;
}

} // namespace

TEST(SidebarSectionsTest, GroupsAndOrders)
{
    Chat dmA = chat("dmA", "a", 50);
    dmA.isDM = true;
    Chat secondDmA = chat("dmA2", "a", 60);
    secondDmA.isDM = true;
    // At 90 this chat is newer than the DM of bot a at 50, so counting archived chats would put b
    // ahead of a.
    Chat archived = chat("arch", "b", 90);
    archived.archivedAt = archived.updatedAt;
    // This has the newest time of all the chats, yet without a message it gives its bot no
    // activity, and c ends up last.
    Chat emptyDm = chat("dmC", "c", 99, false);
    emptyDm.isDM = true;
    // The chat "gone" names a bot that is not in the bot list. It appears neither in a section nor
    // among the unassigned chats.
    const QList<Chat> chats{chat("free1", std::nullopt, 10), dmA, chat("b1", "b", 20), archived, secondDmA,
                            chat("free2", std::nullopt, 30), chat("gone", "removed", 95), emptyDm,
                            chat("b2", "b", 40)};
    // The bots are given out of order and with mixed case: a case-sensitive sort would put "Carl"
    // before "beta".
    const QList<Bot> bots{bot("c", "Carl"), bot("b", "Bea"), bot("a", "Ann"), bot("e", "beta"), bot("d", "Alpha")};
    const SidebarSections result = SidebarBotSection::sections(chats, bots);

    EXPECT_EQ(chatIDs(result.unassigned), (QStringList{"free2", "free1"}));
    // a: DM at 50; b: newest live chat at 40 (the archived one does not count);
    // then the bots without activity by name: Alpha, beta, Carl (its DM is empty).
    EXPECT_EQ(sectionIDs(result), (QStringList{"a", "b", "d", "e", "c"}));
    // dmA stays the DM although dmA2 is newer, 60 against 50.
    EXPECT_EQ(result.sections[0].dm->id, "dmA");
    EXPECT_TRUE(result.sections[0].chats.isEmpty()); // the second DM shows nowhere
    EXPECT_EQ(chatIDs(result.sections[1].chats), (QStringList{"b2", "b1"}));
    // An empty DM is still attached to its section; it just does not count as activity.
    EXPECT_EQ(result.sections[4].dm->id, "dmC");
    EXPECT_EQ(SidebarBotSection::lastActivity(result.sections[4]), std::nullopt);

    // An archived DM is still the DM but gives no activity.
    Chat archivedDm = dmA;
    archivedDm.archivedAt = archivedDm.updatedAt;
    const SidebarSections later = SidebarBotSection::sections({archivedDm, chat("b1", "b", 20)}, bots);
    // With its DM archived, a falls back among the bots without activity, so b leads with its chat
    // at 20. The rest follow by name: Alpha, Ann, beta, Carl.
    EXPECT_EQ(sectionIDs(later).first(), "b");
    EXPECT_EQ(later.sections.last().id().rawValue, "c");
    // The section is looked up by id because a is no longer at the front.
    const auto a = std::find_if(later.sections.cbegin(), later.sections.cend(),
                                [](const SidebarBotSection &s) { return s.id().rawValue == "a"; });
    EXPECT_EQ(a->dm->id, "dmA");
    EXPECT_EQ(SidebarBotSection::lastActivity(*a), std::nullopt);
}

TEST(SidebarSectionsTest, HostLabelsTellApartSameNamesOnDifferentHosts)
{
    // A host label needs two bots whose names match regardless of case and whose hosts differ.
    // Writer and writer qualify. Twin and twin do not, because "studio" and "Studio" count as one
    // host, and Solo shares its name with no other bot.
    const QList<Bot> bots{bot("w1", "Writer", "This computer"), bot("w2", "writer", "Studio"),
                          bot("s1", "Solo", "This computer"), bot("t1", "Twin", "studio"),
                          bot("t2", "twin", "Studio")};
    const SidebarSections result = SidebarBotSection::sections({}, bots);
    QHash<QString, std::optional<QString>> labels;
    for (const auto &section : result.sections)
        labels.insert(section.id().rawValue, section.hostLabel);
    EXPECT_EQ(labels.value("w1"), "This computer");
    EXPECT_EQ(labels.value("w2"), "Studio");
    EXPECT_EQ(labels.value("s1"), std::nullopt);
    EXPECT_EQ(labels.value("t1"), std::nullopt);
    EXPECT_EQ(labels.value("t2"), std::nullopt);
    // Same names compare by id at the end.
    EXPECT_EQ(sectionIDs(SidebarBotSection::sections({}, {bot("z", "Same"), bot("y", "same")})),
              (QStringList{"y", "z"}));
}

TEST(SidebarSectionPreferencesTest, ToggleStoresSortedIds)
{
    const auto defaults = UserDefaults::inMemory();
    SidebarSectionPreferences preferences(*defaults);
    EXPECT_TRUE(preferences.collapsed().isEmpty());
    preferences.toggle(BackendID{"b"});
    preferences.toggle(BackendID{"a"});
    // The ids were toggled as b, then a, but are stored sorted, so the stored value does not
    // depend on the order of clicks.
    EXPECT_EQ(stringList(*defaults, SidebarSectionPreferences::defaultsKey), (QStringList{"a", "b"}));
    // Toggling twice removes the id and adds it again, which leaves the same list.
    preferences.toggle(BackendID{"b"});
    preferences.toggle(BackendID{"b"});
    EXPECT_EQ(stringList(*defaults, SidebarSectionPreferences::defaultsKey), (QStringList{"a", "b"}));
    preferences.toggle(BackendID{"a"});
    preferences.toggle(BackendID{"b"});
    EXPECT_EQ(stringList(*defaults, SidebarSectionPreferences::defaultsKey), QStringList());

    defaults->set(SidebarSectionPreferences::defaultsKey, stringListValue({"x", "y"}));
    // A new object is built to read what was written straight into the defaults.
    EXPECT_EQ(SidebarSectionPreferences(*defaults).collapsed(), (QSet<BackendID>{BackendID{"x"}, BackendID{"y"}}));
    // A stored value of the wrong type, here a number, reads as nothing collapsed.
    defaults->set(SidebarSectionPreferences::defaultsKey, DefaultsValue(qint64(3)));
    EXPECT_TRUE(SidebarSectionPreferences(*defaults).collapsed().isEmpty());
}

TEST(SidebarSectionPreferencesTest, Rebind)
{
    const auto defaults = UserDefaults::inMemory();
    // With nothing stored, a rebind must not create the key.
    SidebarSectionPreferences::rebind({{BackendID{"a"}, BackendID{"n"}}}, *defaults);
    EXPECT_FALSE(defaults->contains(SidebarSectionPreferences::defaultsKey));

    defaults->set(SidebarSectionPreferences::defaultsKey, stringListValue({"c", "a", "b"}));
    int writes = 0;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&] { ++writes; });
    // The map names no stored id, so nothing is written and the unsorted list stays as it is.
    SidebarSectionPreferences::rebind({{BackendID{"x"}, BackendID{"n"}}}, *defaults);
    EXPECT_EQ(writes, 0);
    // Both a and b become z, which is stored once. The list c, a, b therefore ends as c, z.
    SidebarSectionPreferences::rebind({{BackendID{"a"}, BackendID{"z"}}, {BackendID{"b"}, BackendID{"z"}}}, *defaults);
    EXPECT_EQ(stringList(*defaults, SidebarSectionPreferences::defaultsKey), (QStringList{"c", "z"}));
}
