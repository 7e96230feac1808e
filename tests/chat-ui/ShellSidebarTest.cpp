/*
 * Checks the sidebar at three levels. sidebarRows::rows turns a hand-built SidebarRowInput into a
 * flat list of keyed rows; SidebarRowModel takes such lists and must reach each new one with small
 * row changes; ChatSidebarModel ties such a model to a live coordinator. The tests of the first
 * level vary the input and look rows up by key. The fixture tests click first and then call
 * rowKeys() or row(), which flush pending events and force the rebuild, except where the waiting
 * itself is under test.
 */
#include "ChatSidebarModel.h"
#include "SidebarRowModel.h"
#include "SidebarRows.h"

#include "ChatCoordinatorTestSupport.h"
#include "SidebarSectionPreferences.h"

#include <QAbstractItemModelTester>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using Indicator = SidebarRow::Indicator;
using Kind = SidebarRow::Kind;

const QDateTime base(QDate(2026, 5, 1), QTime(8, 0), QTimeZone::utc());

// Connected and of the responses kind unless told otherwise, so a test names just the property it
// varies; the id "a" gives the row key "bot-a" and the name "Name a".
Bot shellSidebarBot(const QString &id, BackendConnectionStatus status = BackendConnectionStatus::connected(QString()),
        BackendKind kind = BackendKind::responses())
{
    return {BackendConfiguration::direct(BackendID{id}, std::move(kind), QStringLiteral("Name ") + id, QStringLiteral("ns"),
                                         QString(), QStringLiteral("https://bot.example")),
            std::move(status), QStringLiteral("bot.example")};
}

Chat chat(const QString &id, int minute = 0)
{
    Chat result;
    result.id = id;
    result.title = QStringLiteral("Chat ") + id;
    result.updatedAt = base.addSecs(60 * minute);
    result.messages = {ChatMessage::make(id + QStringLiteral("-m"), MessageOrigin::user(), QStringLiteral("Hi"), false,
                                         false, false, result.updatedAt)};
    return result;
}

// Chat 0 is the newest: for a count of 7, c0 gets base plus 7 minutes and c6 base plus 1. The list
// is thus already newest first, and expected rows can be written in index order.
QList<Chat> chats(const QString &prefix, int count)
{
    QList<Chat> result;
    for (int i = 0; i < count; ++i)
        result.append(chat(prefix + QString::number(i), count - i));
    return result;
}

// Wraps one bot section. A DM goes in its own field and not into groupChats, since it is shown
// through the bot row instead of a chat row.
SidebarRowInput oneGroup(QList<Chat> groupChats, std::optional<Chat> dm = std::nullopt, Bot theBot = shellSidebarBot(QStringLiteral("a")))
{
    SidebarRowInput input;
    input.sections.sections = {SidebarBotSection{std::move(theBot), std::move(dm), std::nullopt, std::move(groupChats)}};
    return input;
}

QStringList keys(const QList<SidebarRow> &rows)
{
    QStringList result;
    for (const SidebarRow &row : rows)
        result.append(row.key);
    return result;
}

// Returns a reference into rows, so the list must outlive it; callers that build the list in the
// same expression read a field at once or copy the row. An unknown key records a failure and
// yields a default row, which lets the remaining checks run.
const SidebarRow &rowOf(const QList<SidebarRow> &rows, const QString &key)
{
    static const SidebarRow none;
    for (const SidebarRow &row : rows) {
        if (row.key == key)
            return row;
    }
    ADD_FAILURE() << "no row " << key.toStdString();
    return none;
}

TEST(SidebarRowsTest, GroupShowsFiveChatsThenMoreInStepsOfTen)
{
    struct Case
    {
        int chats;
        // A total and not an increment: 15 with 6 chats shows the 6, and 25 of 30 leaves 5 behind
        // "show more". Empty means the default of five.
        std::optional<int> revealed;
        bool collapsed;
        int shown;
        bool more;
        bool less;
    };
    const Case cases[] = {
        {0, std::nullopt, false, 0, false, false}, {5, std::nullopt, false, 5, false, false},
        {6, std::nullopt, false, 5, true, false},  {6, 15, false, 6, false, true},
        {30, 25, false, 25, true, true},            {30, std::nullopt, true, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.chats << " chats, revealed " << c.revealed.value_or(-1));
        SidebarRowInput input = oneGroup(chats(QStringLiteral("c"), c.chats));
        if (c.revealed)
            input.revealed.insert(BackendID{QStringLiteral("a")}, *c.revealed);
        if (c.collapsed)
            input.collapsed.insert(BackendID{QStringLiteral("a")});
        const QList<SidebarRow> rows = sidebarRows::rows(input);

        QStringList expected{QStringLiteral("sidebar-routines"), QStringLiteral("bot-a")};
        for (int i = 0; i < c.shown; ++i)
            expected.append(QStringLiteral("chat-c") + QString::number(i));
        if (c.more)
            expected.append(QStringLiteral("bot-a-show-more"));
        if (c.less)
            expected.append(QStringLiteral("bot-a-show-less"));
        EXPECT_EQ(keys(rows), expected);
        // Reflects the chats that exist, not those listed, so a collapsed group of 30 still has
        // hasChats set.
        EXPECT_EQ(rowOf(rows, QStringLiteral("bot-a")).hasChats, c.chats > 0);
        for (const SidebarRow &row : rows) {
            if (row.kind == Kind::chat) {
                EXPECT_TRUE(row.indented);
            }
        }
    }
}

// Seven chats with nothing revealed list c0 to c4 and hide c5 and c6. A listed chat carries its
// own indicator, so the bot row stays plain for it; the bot row speaks for c5, c6 and the DM,
// which have no row of their own. Collapsing hides c0 as well, so its run then moves to the bot
// row.
TEST(SidebarRowsTest, BotRowSummarisesItsDirectChatAndTheChatsNotListed)
{
    struct Case
    {
        const char *name;
        QSet<QString> running;
        QSet<QString> unread;
        bool collapsed;
        Indicator bot;
        QString value;
    };
    const Case cases[] = {
        {"listed chat runs", {QStringLiteral("c0")}, {}, false, Indicator::none, QStringLiteral("Connected")},
        {"hidden chat runs", {QStringLiteral("c6")}, {}, false, Indicator::spinner, QStringLiteral("Task running")},
        {"direct chat runs", {QStringLiteral("dm")}, {}, false, Indicator::spinner, QStringLiteral("Task running")},
        {"collapsed, listed chat runs", {QStringLiteral("c0")}, {}, true, Indicator::spinner, QStringLiteral("Task running")},
        {"hidden chat unread", {}, {QStringLiteral("c5")}, false, Indicator::unread, QStringLiteral("Unread")},
        {"listed chat unread", {}, {QStringLiteral("c1")}, false, Indicator::none, QStringLiteral("Connected")},
        {"running wins over unread", {QStringLiteral("dm")}, {QStringLiteral("dm")}, false, Indicator::spinner,
         QStringLiteral("Task running")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Chat> list = chats(QStringLiteral("c"), 7);
        Chat dm = chat(QStringLiteral("dm"));
        dm.isDM = true;
        for (Chat &each : list)
            each.isUnread = c.unread.contains(each.id);
        dm.isUnread = c.unread.contains(dm.id);
        SidebarRowInput input = oneGroup(list, dm);
        input.runningChats = c.running;
        if (c.collapsed)
            input.collapsed.insert(BackendID{QStringLiteral("a")});
        const QList<SidebarRow> rows = sidebarRows::rows(input);
        EXPECT_EQ(rowOf(rows, QStringLiteral("bot-a")).indicator, c.bot);
        EXPECT_EQ(rowOf(rows, QStringLiteral("bot-a")).accessibleValue, c.value);
    }
}

// One indicator wins in the order running, unread, draft, and the spoken value names the same one.
// Being current is independent of that and is put in front, as in "Current chat, Task running";
// alone it stands without a comma.
TEST(SidebarRowsTest, ChatRowsShowOneAccessoryAndAnnounceIt)
{
    struct Case
    {
        bool running;
        bool unread;
        QString draft;
        bool current;
        Indicator indicator;
        QString value;
    };
    const Case cases[] = {
        {true, true, QStringLiteral("draft"), true, Indicator::spinner, QStringLiteral("Current chat, Task running")},
        {true, true, QStringLiteral("draft"), false, Indicator::spinner, QStringLiteral("Task running")},
        {false, true, QStringLiteral("draft"), false, Indicator::unread, QStringLiteral("Unread")},
        {false, false, QStringLiteral("draft"), true, Indicator::draft, QStringLiteral("Current chat, Draft")},
        {false, false, QStringLiteral(" \n\t "), false, Indicator::none, QString()},
        {false, false, QString(), true, Indicator::none, QStringLiteral("Current chat")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        Chat draft = chat(QStringLiteral("d"));
        draft.isUnread = c.unread;
        draft.draft = c.draft;
        SidebarRowInput input;
        input.sections.unassigned = {draft};
        if (c.running)
            input.runningChats.insert(QStringLiteral("d"));
        if (c.current)
            input.activeID = QStringLiteral("d");
        const QList<SidebarRow> rows = sidebarRows::rows(input);
        EXPECT_EQ(keys(rows), (QStringList{QStringLiteral("sidebar-routines"), QStringLiteral("drafts-header"),
                                           QStringLiteral("chat-d")}));
        const SidebarRow &row = rowOf(rows, QStringLiteral("chat-d"));
        EXPECT_EQ(row.indicator, c.indicator);
        EXPECT_EQ(row.accessibleValue, c.value);
        EXPECT_EQ(row.accessibleName, QStringLiteral("Chat d"));
        EXPECT_FALSE(row.indented);
    }
}

// The mark can sit on two rows at once: with c1 active and c0 opening, both are current. A direct
// chat has no row, so activeID "dm" matches no chat row and the bot row is marked through
// dmRecipient. Showing routines overrides the lot, even with the three other inputs set.
TEST(SidebarRowsTest, CurrentFollowsActiveChatOpeningAndDirectRecipientButNotOnRoutines)
{
    struct Case
    {
        const char *name;
        QString activeID;
        std::optional<QString> opening;
        bool dmRecipient;
        bool routines;
        QStringList current;
    };
    const Case cases[] = {
        {"active chat", QStringLiteral("c1"), std::nullopt, false, false, {QStringLiteral("chat-c1")}},
        {"opening and active", QStringLiteral("c1"), QStringLiteral("c0"), false, false,
         {QStringLiteral("chat-c0"), QStringLiteral("chat-c1")}},
        {"direct chat", QStringLiteral("dm"), std::nullopt, true, false, {QStringLiteral("bot-a")}},
        {"routines", QStringLiteral("c1"), QStringLiteral("c0"), true, true, {QStringLiteral("sidebar-routines")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SidebarRowInput input = oneGroup(chats(QStringLiteral("c"), 2));
        input.activeID = c.activeID;
        input.opening = c.opening;
        if (c.dmRecipient)
            input.dmRecipient = BackendID{QStringLiteral("a")};
        input.showsRoutines = c.routines;
        QStringList current;
        for (const SidebarRow &row : sidebarRows::rows(input)) {
            if (row.isCurrent)
                current.append(row.key);
        }
        EXPECT_EQ(current, c.current);
    }
}

// The first pass leaves showsConnectionWarnings unset, the second sets it, and nothing else
// differs. An unconfigured bot shows its dot in both, a connected one in neither; offline,
// unavailable and still connecting wait for the flag.
TEST(SidebarRowsTest, ConnectionDotsWaitForTheGracePeriodExceptNotConfigured)
{
    struct Case
    {
        BackendConnectionStatus status;
        Indicator before;
        Indicator after;
    };
    const Case cases[] = {
        {BackendConnectionStatus::connected(QStringLiteral("m")), Indicator::none, Indicator::none},
        {BackendConnectionStatus::notConfigured(), Indicator::statusDot, Indicator::statusDot},
        {BackendConnectionStatus::offline(QStringLiteral("Offline")), Indicator::none, Indicator::warningDot},
        {BackendConnectionStatus::unavailable(QStringLiteral("Gone")), Indicator::none, Indicator::warningDot},
        {BackendConnectionStatus::connecting(), Indicator::none, Indicator::warningDot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Bot::statusText(shellSidebarBot(QStringLiteral("a")).configuration, c.status).toStdString());
        SidebarRowInput input = oneGroup({}, std::nullopt, shellSidebarBot(QStringLiteral("a"), c.status));
        EXPECT_EQ(rowOf(sidebarRows::rows(input), QStringLiteral("bot-a")).indicator, c.before);
        input.showsConnectionWarnings = true;
        // Copied, because the list it comes from is a temporary that dies at the end of the
        // statement.
        const SidebarRow row = rowOf(sidebarRows::rows(input), QStringLiteral("bot-a"));
        EXPECT_EQ(row.indicator, c.after);
        EXPECT_EQ(row.accessibleValue, Bot::statusText(shellSidebarBot(QStringLiteral("a")).configuration, c.status));
    }
}

// A host label is appended to the spoken name after a comma, and a section without one gives the
// bare name. The badge is the kind's display name, left empty for the nemba kind.
TEST(SidebarRowsTest, BotRowNamesItsHostAndKind)
{
    SidebarRowInput input = oneGroup({}, std::nullopt, shellSidebarBot(QStringLiteral("a")));
    input.sections.sections.append(
        {shellSidebarBot(QStringLiteral("n"), BackendConnectionStatus::connected(QString()), BackendKind::nemba()), std::nullopt,
         std::nullopt, {}});
    input.sections.sections[0].hostLabel = QStringLiteral("This computer");
    const QList<SidebarRow> rows = sidebarRows::rows(input);
    EXPECT_EQ(rowOf(rows, QStringLiteral("bot-a")).accessibleName, QStringLiteral("Name a, This computer"));
    EXPECT_EQ(rowOf(rows, QStringLiteral("bot-a")).badge, BackendKind::responses().displayName());
    EXPECT_EQ(rowOf(rows, QStringLiteral("bot-n")).accessibleName, QStringLiteral("Name n"));
    EXPECT_TRUE(rowOf(rows, QStringLiteral("bot-n")).badge.isEmpty());
}

SidebarRow keyed(const QString &key, const QString &title = QString())
{
    SidebarRow row;
    row.key = key;
    row.title = title.isNull() ? key : title;
    return row;
}

QList<SidebarRow> keyedRows(const QStringList &list)
{
    QList<SidebarRow> rows;
    for (const QString &key : list)
        rows.append(keyed(key));
    return rows;
}

// Rows are matched by key and not by position. Row a starts at index 1 and ends at 3 as b and b1
// go above it; its persistent index must follow, and a model reset would invalidate it. a1 is the
// one kept row whose content differs, hence a single dataChanged.
TEST(SidebarRowModelTest, DiffsByKeySoUnchangedRowsStayUntouched)
{
    SidebarRowModel model;
    // The tester watches the model's change signals and aborts the run if the model breaks the
    // item model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(keyedRows({"r", "a", "a1", "a2", "b", "b1"}));

    const QPersistentModelIndex kept = model.index(1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // Group b moves to the top, a2 goes, a3 comes, a1's title changes.
    QList<SidebarRow> next = keyedRows({"r", "b", "b1", "a", "a1", "a3"});
    next[4].title = QStringLiteral("renamed");
    model.setRows(next);

    EXPECT_EQ(keys(model.rows()), keys(next));
    EXPECT_EQ(model.rows(), next);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(kept.row(), 3);
    EXPECT_EQ(kept.data(SidebarRowModel::KeyRole).toString(), QStringLiteral("a"));
    EXPECT_EQ(model.index(4).data(SidebarRowModel::TitleRole).toString(), QStringLiteral("renamed"));

    changed.clear();
    removed.clear();
    inserted.clear();
    // Setting equal rows again must emit none of these signals, so a rebuild that changes nothing
    // costs the view nothing.
    model.setRows(next);
    EXPECT_EQ(changed.size() + removed.size() + inserted.size(), 0);
}

// Guards how the diff picks the rows that stay. When "big" goes from index 2 to the end, one row
// can move or the 51 rows after it can; both end in the right list, but the second would rebuild
// nearly the whole view. Counting removed and inserted rows tells them apart.
TEST(SidebarRowModelTest, ARowMovingFarCostsOnlyItself)
{
    // A chat leaves the top of a long list for a group below it, and comes back.
    QStringList before{"r", "h", "big"};
    for (int i = 0; i < 50; ++i)
        before.append(QStringLiteral("s%1").arg(i));
    before.append(QStringLiteral("bot"));
    QStringList after = before;
    after.move(2, after.size() - 1);

    SidebarRowModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(keyedRows(before));
    const QPersistentModelIndex first = model.index(3);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Adds up rows and not signals: rowsRemoved and rowsInserted carry the parent, first and last,
    // so a span of 3 to 5 counts as 3.
    const auto rowCount = [](const QSignalSpy &spy) {
        int count = 0;
        for (const QList<QVariant> &arguments : spy)
            count += arguments.at(2).toInt() - arguments.at(1).toInt() + 1;
        return count;
    };

    for (const QStringList &list : {after, before}) {
        model.setRows(keyedRows(list));
        EXPECT_EQ(keys(model.rows()), list);
        EXPECT_EQ(rowCount(removed), 1);
        EXPECT_EQ(rowCount(inserted), 1);
        EXPECT_TRUE(first.isValid());
        removed.clear();
        inserted.clear();
    }
}

// Each round edits the previous round's result, so the model is stepped through 300 successive
// lists with the tester watching the changes between them.
TEST(SidebarRowModelTest, RandomInsertionsRemovalsAndMovesEndInTheNewRows)
{
    SidebarRowModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A fixed seed repeats the same edits on each run, so a failing round can be reproduced.
    QRandomGenerator random(7);
    QStringList list;
    for (int round = 0; round < 300; ++round) {
        QStringList next = list;
        // The upper bound is exclusive, so this is 1 to 5 edits.
        const int edits = int(random.bounded(1, 6));
        for (int edit = 0; edit < edits; ++edit) {
            // An empty list has no index to draw; the 0 goes unused then, because removing and
            // moving check for empty again.
            const int at = next.isEmpty() ? 0 : int(random.bounded(next.size()));
            switch (random.bounded(3)) {
            case 0:
                // Round and edit number make each key unique, as a diff by key needs. The bound is
                // size + 1 so a key can also go at the end.
                next.insert(int(random.bounded(next.size() + 1)), QStringLiteral("k%1-%2").arg(round).arg(edit));
                break;
            case 1:
                if (!next.isEmpty())
                    next.removeAt(at);
                break;
            default:
                if (!next.isEmpty())
                    next.move(at, int(random.bounded(next.size())));
                break;
            }
        }
        model.setRows(keyedRows(next));
        ASSERT_EQ(keys(model.rows()), next) << "round " << round;
        list = next;
    }
}

// The sidebar over a real coordinator: every click is one coordinator step.
class ChatSidebarModelTest : public test::ChatCoordinatorFixture
{
protected:
    // Stands in for the time the warning dots wait on; a test moves it with advanceTo instead of
    // sleeping.
    ManualClock graceClock{Clock::system().now()};
    std::unique_ptr<ChatSidebarModel> sidebar;
    int performed = 0;

    void open()
    {
        start();
        sidebar = std::make_unique<ChatSidebarModel>();
        sidebar->setDefaults(*defaults);
        sidebar->setClock(graceClock);
        // Runs the step at once, so a test can check the coordinator right after a click.
        sidebar->setClose([this](const std::function<void()> &step) {
            ++performed;
            step();
        });
        sidebar->setCoordinator(coordinator.get());
        tester = std::make_unique<QAbstractItemModelTester>(sidebar->rows(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override
    {
        // The tester watches a model that belongs to the sidebar, so it goes first; the sidebar
        // was given the base fixture's coordinator, so it goes before the base tears down.
        tester.reset();
        sidebar.reset();
        ChatCoordinatorFixture::TearDown();
    }

    // Row changes may still wait for events or a frame, so pending events run first and the
    // rebuild is then forced; reading the model directly could give stale rows.
    [[nodiscard]] QStringList rowKeys()
    {
        test::pumpEvents();
        sidebar->rebuildNow();
        return keys(sidebar->rows()->rows());
    }

    [[nodiscard]] SidebarRow row(const QString &key)
    {
        (void)rowKeys();
        return rowOf(sidebar->rows()->rows(), key);
    }

    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ChatSidebarModelTest, ClicksRunCoordinatorStepsThroughClose)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 20, botA);
    open();

    sidebar->clickChat(QStringLiteral("one"));
    EXPECT_EQ(coordinator->activeID(), QStringLiteral("one"));
    EXPECT_TRUE(row(QStringLiteral("chat-one")).isCurrent);
    // A new active chat clears the pending mark, which then follows the coordinator.
    EXPECT_TRUE(sidebar->opening().isEmpty());

    sidebar->clickBot(botB.rawValue);
    EXPECT_TRUE(coordinator->isDMRecipient(botB));
    EXPECT_TRUE(row(QStringLiteral("bot-bot-b")).isCurrent);
    EXPECT_FALSE(row(QStringLiteral("chat-one")).isCurrent);

    sidebar->openRoutines();
    EXPECT_TRUE(coordinator->showsRoutines());
    EXPECT_TRUE(row(QStringLiteral("sidebar-routines")).isCurrent);
    EXPECT_FALSE(row(QStringLiteral("bot-bot-b")).isCurrent);

    sidebar->compose(botA.rawValue);
    EXPECT_FALSE(coordinator->showsRoutines());
    EXPECT_EQ(coordinator->recipient(), (ChatRecipient{botA, false}));

    sidebar->newChat();
    EXPECT_EQ(performed, 5);

    // Archiving acts at once, not through close.
    sidebar->archive(QStringLiteral("two"));
    EXPECT_EQ(performed, 5);
    EXPECT_FALSE(rowKeys().contains(QStringLiteral("chat-two")));
}

TEST_F(ChatSidebarModelTest, ARebuildWaitingForTheFrameOutlivesAWindowChange)
{
    seedChat(QStringLiteral("one"), 10, botA);
    open();
    QQuickWindow window;
    window.show();
    sidebar->setWindow(&window);
    // Reads the rows as they are. rowKeys() would force the rebuild whose delay is being tested.
    const auto current = [this](const char *key) {
        return rowOf(sidebar->rows()->rows(), QString::fromUtf8(key)).isCurrent;
    };
    ASSERT_FALSE(current("sidebar-routines"));

    sidebar->openRoutines();
    EXPECT_FALSE(current("sidebar-routines")) << "the rows wait for the window's next frame";
    sidebar->setWindow(nullptr);
    EXPECT_TRUE(current("sidebar-routines")) << "without a window the waiting rebuild runs at once";
}

TEST_F(ChatSidebarModelTest, OpeningMarksTheClickedRowUntilTheCoordinatorMoves)
{
    seedChat(QStringLiteral("one"), 10, botA);
    seedChat(QStringLiteral("two"), 20, botA);
    open();
    // A container that runs the step later leaves the click's mark alone meanwhile.
    QList<std::function<void()>> steps;
    // The steps are kept but never run, so the mark on "one" can't come from the coordinator.
    sidebar->setClose([&](const std::function<void()> &step) { steps.append(step); });

    sidebar->clickChat(QStringLiteral("one"));
    EXPECT_TRUE(row(QStringLiteral("chat-one")).isCurrent);
    EXPECT_EQ(sidebar->opening(), QStringLiteral("one"));

    // Moves the coordinator by another way than the click; the mark on "one" must give way
    // although its step is still waiting.
    coordinator->openBotChat(QStringLiteral("two"));
    EXPECT_TRUE(sidebar->opening().isEmpty());
    EXPECT_FALSE(row(QStringLiteral("chat-one")).isCurrent);
    EXPECT_TRUE(row(QStringLiteral("chat-two")).isCurrent);
}

TEST_F(ChatSidebarModelTest, DoubleClickTogglesOnlyAGroupWithChatsAndTheSetIsStored)
{
    seedChat(QStringLiteral("one"), 10, botA);
    open();

    // botB has no chats, so the double click just opens its DM and nothing is collapsed.
    sidebar->doubleClickBot(botB.rawValue);
    EXPECT_TRUE(coordinator->isDMRecipient(botB));
    EXPECT_TRUE(sidebar->preferences()->collapsed().isEmpty());

    sidebar->doubleClickBot(botA.rawValue);
    EXPECT_TRUE(coordinator->isDMRecipient(botA));
    EXPECT_TRUE(sidebar->preferences()->isCollapsed(botA));
    EXPECT_FALSE(rowKeys().contains(QStringLiteral("chat-one")));
    // A second preferences object over the same defaults sees the collapsed group, so it was
    // written out and not just kept in memory.
    EXPECT_TRUE(SidebarSectionPreferences(*defaults).isCollapsed(botA));

    sidebar->toggle(botA.rawValue);
    EXPECT_TRUE(rowKeys().contains(QStringLiteral("chat-one")));
}

TEST_F(ChatSidebarModelTest, ShowMoreAddsTenAndShowLessReturnsToFive)
{
    for (int i = 0; i < 30; ++i)
        seedChat(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), 100 - i, botA);
    open();
    const auto shown = [this] {
        int count = 0;
        for (const QString &key : rowKeys())
            count += key.startsWith(QStringLiteral("chat-c")) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(shown(), 5);
    sidebar->showMore(botA.rawValue);
    sidebar->showMore(botA.rawValue);
    // 5 + 10 + 10 = 25 of 30, so both the more and the less row are present; showLess then goes
    // straight back to 5, not to 15.
    EXPECT_EQ(shown(), 25);
    EXPECT_TRUE(rowKeys().contains(QStringLiteral("bot-bot-a-show-more")));
    EXPECT_TRUE(rowKeys().contains(QStringLiteral("bot-bot-a-show-less")));
    sidebar->showLess(botA.rawValue);
    EXPECT_EQ(shown(), 5);
}

// Enter and exit events of neighbouring rows can come in either order. An exit counts when it
// names the hovered group, so the late exit from a leaves b hovered.
TEST_F(ChatSidebarModelTest, HoverLeavesTheGroupOnlyWhenTheExitNamesIt)
{
    open();
    QSignalSpy spy(sidebar.get(), &ChatSidebarModel::hoveredSectionChanged);
    // Entry into b reported before the exit from a.
    sidebar->enterRow(botA.rawValue);
    sidebar->enterRow(botB.rawValue);
    sidebar->exitRow(botA.rawValue);
    EXPECT_EQ(sidebar->hoveredSection(), botB.rawValue);
    // Exit reported first.
    sidebar->exitRow(botB.rawValue);
    sidebar->enterRow(botA.rawValue);
    EXPECT_EQ(sidebar->hoveredSection(), botA.rawValue);
    // Routines and drafts belong to no group.
    sidebar->enterRow(QString());
    sidebar->exitRow(botA.rawValue);
    EXPECT_TRUE(sidebar->hoveredSection().isEmpty());
    // Changes to a, b, empty and a again make four, and the last enter and exit pair adds one
    // between them. The late exit from a emits nothing.
    EXPECT_EQ(spy.size(), 5);
}

TEST_F(ChatSidebarModelTest, WarningDotsAppearAtTheRegistryGraceDeadline)
{
    open();
    registry->setStatus(BackendConnectionStatus::offline(QStringLiteral("Offline")), botA,
                        StatusChangeReason::checkFailed);
    EXPECT_EQ(row(QStringLiteral("bot-bot-a")).indicator, Indicator::none);

    // One millisecond short must change nothing; the deadline itself is enough, so the limit is
    // inclusive.
    graceClock.advanceTo(registry->initialStatusGraceDeadline() - std::chrono::milliseconds(1));
    test::pumpEvents();
    EXPECT_FALSE(sidebar->showsConnectionWarnings());
    EXPECT_EQ(row(QStringLiteral("bot-bot-a")).indicator, Indicator::none);

    graceClock.advanceTo(registry->initialStatusGraceDeadline());
    test::pumpEvents();
    EXPECT_TRUE(sidebar->showsConnectionWarnings());
    EXPECT_EQ(row(QStringLiteral("bot-bot-a")).indicator, Indicator::warningDot);
}

} // namespace
} // namespace nemba
