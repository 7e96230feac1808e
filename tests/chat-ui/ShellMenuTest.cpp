/*
 * Checks what a chat or bot menu offers and what happens when an entry is picked. A table test
 * feeds hand-built subjects to chatMenu::entries and compares the result in flattened form, so it
 * needs no coordinator. The fixture tests seed chats, call start(), and then either ask
 * menuSubject which chat or bot the window is about, or pick entries by their text through
 * ChatMenuItems. Results are read back from the coordinator, the stored chats, the undo stack and
 * signal spies.
 */
#include "ChatMenu.h"

#include "ChatCoordinatorTestSupport.h"

#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// "-" stands for a divider, a leading "!" for a destructive entry.
QStringList shape(const QList<ChatMenuEntry> &entries)
{
    QStringList result;
    for (const ChatMenuEntry &entry : entries) {
        // A divider is recognised by its action, so its text and destructive flag have no say in
        // the result.
        if (entry.action == ChatMenuEntry::Action::divider)
            result.append(QStringLiteral("-"));
        else
            result.append((entry.isDestructive ? QStringLiteral("!") : QString()) + entry.text);
    }
    return result;
}

Bot directBot()
{
    return {BackendConfiguration::direct(BackendID{QStringLiteral("d")}, BackendKind::responses(), QStringLiteral("Dee"),
                                         QStringLiteral("ns"), QString(), QStringLiteral("https://bot.example")),
            BackendConnectionStatus::connected(QString()), QStringLiteral("bot.example")};
}

// The computer id goes into the configuration while the host is the label shown in "Manage on
// ...", so a case can vary them apart: "Local" with "Studio" gives "Manage on Studio".
Bot managedBot(const QString &computer, const QString &host)
{
    return {BackendConfiguration::managed(BackendID{QStringLiteral("m")}, BackendKind::hermes(), QStringLiteral("Em"),
                                          QStringLiteral("ns"), QString(), computer, QStringLiteral("agent")),
            BackendConnectionStatus::connected(QString()), host};
}

// A DM in one of the states the archive entry depends on: with messages and not archived it can be
// archived, while an empty or already archived one can be deleted but not archived.
Chat directChat(bool withMessages, bool archived)
{
    Chat chat;
    chat.id = QStringLiteral("dm");
    chat.isDM = true;
    if (withMessages)
        chat.messages = {test::chatMessage(QStringLiteral("m1"), MessageOrigin::user(), QStringLiteral("Hi"))};
    if (archived)
        chat.archivedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    return chat;
}

TEST(ChatMenuTest, MenusTakeTheirShapeFromTheSubject)
{
    struct Case
    {
        const char *name;
        ChatMenuSubject subject;
        // True while the user is writing a first DM message. With no stored DM, an editable bot's
        // menu then ends in "Delete chat" instead of "Delete bot".
        bool isDMRecipient;
        QStringList shape;
    };
    // A direct bot or a computer id of exactly "local" gives "Edit bot"; other ids give "Manage
    // on" with the host. Deleting the bot is offered for an editable bot without a DM, and a DM or
    // a first DM message puts chat entries in that place. "c1" with a DM that has messages thus
    // ends in "Archive chat", "!Delete chat".
    const Case cases[] = {
        {"chat", ChatMenuSubject::forChat(Chat{}), false,
         {"Rename", "-", "Archive chat", "!Delete chat"}},
        {"direct bot, no DM", ChatMenuSubject::forBot(directBot(), std::nullopt), false,
         {"New chat with Dee", "-", "Edit bot", "-", "!Delete bot"}},
        {"bot on this computer, no DM", ChatMenuSubject::forBot(managedBot("local", "This computer"), std::nullopt), false,
         {"New chat with Em", "-", "Edit bot", "-", "!Delete bot"}},
        {"computer id differing in case", ChatMenuSubject::forBot(managedBot("Local", "Studio"), std::nullopt), false,
         {"New chat with Em", "-", "Manage on Studio"}},
        {"paired computer gone", ChatMenuSubject::forBot(managedBot("c1", "Paired computer"), std::nullopt), false,
         {"New chat with Em", "-", "Manage on Paired computer"}},
        {"managed elsewhere, DM", ChatMenuSubject::forBot(managedBot("c1", "Studio"), directChat(true, false)), false,
         {"New chat with Em", "-", "Manage on Studio", "-", "Archive chat", "!Delete chat"}},
        {"editable, DM with messages", ChatMenuSubject::forBot(directBot(), directChat(true, false)), false,
         {"New chat with Dee", "-", "Edit bot", "-", "Archive chat", "!Delete chat"}},
        {"editable, empty DM", ChatMenuSubject::forBot(directBot(), directChat(false, false)), false,
         {"New chat with Dee", "-", "Edit bot", "-", "!Delete chat"}},
        {"editable, archived DM", ChatMenuSubject::forBot(directBot(), directChat(true, true)), false,
         {"New chat with Dee", "-", "Edit bot", "-", "!Delete chat"}},
        {"writing the first DM message", ChatMenuSubject::forBot(directBot(), std::nullopt), true,
         {"New chat with Dee", "-", "Edit bot", "-", "!Delete chat"}},
        {"managed elsewhere, first DM message", ChatMenuSubject::forBot(managedBot("c1", "Studio"), std::nullopt), true,
         {"New chat with Em", "-", "Manage on Studio", "-", "!Delete chat"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(chatMenu::entries(c.subject, c.isDMRecipient)), c.shape);
    }
}

class ChatMenuCoordinatorTest : public test::ChatCoordinatorFixture
{
protected:
    // Reduces the subject to its kind but keeps the empty case, so a window without a menu
    // compares equal to std::nullopt and nothing is dereferenced.
    [[nodiscard]] std::optional<ChatMenuSubject::Kind> subjectKind() const
    {
        const std::optional<ChatMenuSubject> subject = menuSubject(*coordinator);
        return subject ? std::optional(subject->kind) : std::nullopt;
    }

    // Chooses the entry with the text.
    static void choose(ChatMenuItems &items, const QString &text)
    {
        // choose() takes a position in this list, so the index must come from the entries as they
        // stand now; they change with the subject.
        const QVariantList entries = items.entries();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].toMap().value(QStringLiteral("text")).toString() == text) {
                items.choose(int(i));
                return;
            }
        }
        // ADD_FAILURE doesn't stop the test, so checks after a missing entry still run and may
        // fail as a consequence.
        ADD_FAILURE() << "no entry " << text.toStdString();
    }
};

TEST_F(ChatMenuCoordinatorTest, WindowSubjectIsTheAddressedBotElseTheActiveChat)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seed(QStringLiteral("dm-b"), {test::chatMessage(QStringLiteral("x"), MessageOrigin::user(), QStringLiteral("Hi"), 5)},
         botB, true);
    start();
    // A fresh draft has no stored chat: no menu.
    EXPECT_EQ(subjectKind(), std::nullopt);

    coordinator->openBotChat(QStringLiteral("one"));
    ASSERT_EQ(subjectKind(), ChatMenuSubject::Kind::chat);
    EXPECT_EQ(menuSubject(*coordinator)->chat->id, QStringLiteral("one"));

    coordinator->showBot(*Bot::make(botB, *registry));
    const std::optional<ChatMenuSubject> subject = menuSubject(*coordinator);
    ASSERT_EQ(subjectKind(), ChatMenuSubject::Kind::bot);
    EXPECT_EQ(subject->bot->id(), botB);
    ASSERT_TRUE(subject->dm);
    EXPECT_EQ(subject->dm->id, QStringLiteral("dm-b"));

    // A recipient whose bot is gone falls back to the active chat.
    coordinator->openBotChat(QStringLiteral("one"));
    coordinator->setRecipient(ChatRecipient{BackendID{QStringLiteral("gone")}, true});
    ASSERT_EQ(subjectKind(), ChatMenuSubject::Kind::chat);
    EXPECT_EQ(menuSubject(*coordinator)->chat->id, QStringLiteral("one"));
}

TEST_F(ChatMenuCoordinatorTest, EntriesActOnTheCoordinatorOrHandTheStepToTheHost)
{
    seed(QStringLiteral("one"), {test::chatMessage(QStringLiteral("x"), MessageOrigin::user(), QStringLiteral("Hi"), 5)},
         botA);
    seedChat(QStringLiteral("two"), 20, botA);
    start();
    QUndoStack undo;
    coordinator->setUndoStack(&undo);

    ChatMenuItems items;
    items.setCoordinator(coordinator.get());
    // Renaming, bot settings and deleting a DM reach the host as signals, so spies see them;
    // archiving and deleting an ordinary chat act on the coordinator directly.
    QSignalSpy renames(&items, &ChatMenuItems::renameRequested);
    QSignalSpy deletions(&items, &ChatMenuItems::deleteDMRequested);
    QSignalSpy settings(&items, &ChatMenuItems::botSettingsRequested);

    items.setChatID(QStringLiteral("one"));
    choose(items, QStringLiteral("Rename"));
    ASSERT_EQ(renames.size(), 1);
    // The stored title, not what the sidebar shows.
    EXPECT_EQ(renames[0], (QVariantList{QStringLiteral("one"), QStringLiteral("Title one")}));

    choose(items, QStringLiteral("Archive chat"));
    EXPECT_TRUE(stored(QStringLiteral("one"))->isArchived());
    undo.undo();
    EXPECT_FALSE(stored(QStringLiteral("one"))->isArchived());
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("one"));

    items.setChatID(QStringLiteral("two"));
    choose(items, QStringLiteral("Delete chat"));
    EXPECT_FALSE(stored(QStringLiteral("two")));

    // The chat id is emptied before the bot id is set, so the lookups that follow run against the
    // bot's menu.
    items.setChatID(QString());
    items.setBotID(botA.rawValue);
    choose(items, QStringLiteral("Edit bot"));
    // Editing and deleting share one signal and differ in its first argument. "Delete bot" is on
    // offer because botA has neither a DM nor a first DM message under way.
    choose(items, QStringLiteral("Delete bot"));
    EXPECT_EQ(settings.size(), 2);
    EXPECT_EQ(settings[0], (QVariantList{QStringLiteral("edit"), botA.rawValue}));
    EXPECT_EQ(settings[1], (QVariantList{QStringLiteral("delete"), botA.rawValue}));

    choose(items, QStringLiteral("New chat with Bot A"));
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botA, false}));

    // Writing the first DM message: the bot menu offers the DM's deletion, which
    // waits for the host's confirmation.
    coordinator->showBot(*Bot::make(botA, *registry));
    choose(items, QStringLiteral("Delete chat"));
    ASSERT_EQ(deletions.size(), 1);
    EXPECT_EQ(deletions[0], (QVariantList{botA.rawValue, QStringLiteral("Bot A")}));
    // The bot is still the DM recipient, which shows that choosing the entry did not leave the DM
    // on its own.
    EXPECT_TRUE(coordinator->isDMRecipient(botA));
}

} // namespace
} // namespace nemba
