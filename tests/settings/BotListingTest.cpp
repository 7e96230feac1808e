/*
 * Checks how configured bots are ordered, grouped and shown as rows, and how a keyed row model
 * turns a new list into small change signals. The tests that need managed bots and paired
 * computers put them in place with seed, build a registry from them with makeRegistry and then ask
 * BotListing about that registry. Direct bots can also be added to a registry that already exists.
 * The model test at the end uses no registry: it counts the signals a second setRows causes and
 * follows one row through them.
 */
#include "SettingsTestSupport.h"

#include "BotListing.h"
#include "KeyedRowModel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

class BotListingTest : public RegistryFixture
{
protected:
    // Flattens each group to "title=id,id", so that one list comparison covers the order of the
    // groups, their titles and the order of the bots inside them.
    QStringList groupTitles(const QList<AgentGroup> &groups)
    {
        QStringList result;
        for (const AgentGroup &group : groups)
            result.append(group.title + QLatin1Char('=') + idsOf(group.configurations).join(QLatin1Char(',')));
        return result;
    }
};

TEST_F(BotListingTest, SyncedBotsFollowPairingOrderThenUnpairedLast)
{
    // The seeded order differs from the expected one: b1 comes before a1, while the computers are
    // paired as A, B, E. So a1 has to move ahead, and b1 and b2 keep their seeded order within B.
    // The bot on "gone" has no paired computer and goes last. The local bot and direct.X must not
    // be listed at all.
    seed({managedBot(QStringLiteral("B"), QStringLiteral("b1")), managedBot(QStringLiteral("gone"), QStringLiteral("g1")),
          managedBot(QStringLiteral("local"), QStringLiteral("mine")), managedBot(QStringLiteral("A"), QStringLiteral("a1")),
          managedBot(QStringLiteral("B"), QStringLiteral("b2")), directBot(QStringLiteral("direct.X"))},
         {computer(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("ta")),
          computer(QStringLiteral("B"), QStringLiteral("Beta"), QStringLiteral("tb")),
          computer(QStringLiteral("E"), QStringLiteral("Empty"), QStringLiteral("te"))});
    const auto registry = makeRegistry();
    // E counts as a paired computer here but has no bots, so it must leave no trace in the list
    // below.
    ASSERT_EQ(registry->pairedComputers().size(), 3);
    EXPECT_EQ(idsOf(BotListing::syncedBots(*registry)),
              (QStringList{QStringLiteral("managed.A.a1"), QStringLiteral("managed.B.b1"), QStringLiteral("managed.B.b2"),
                           QStringLiteral("managed.gone.g1")}));
}

TEST_F(BotListingTest, DirectGroupsShareAnEndpointIdentityAndSortIgnoringCase)
{
    const auto registry = makeRegistry();
    // The label decides the group before the address does: direct.1 and direct.2 share "Lab"
    // though their hosts differ. A label of spaces counts as none, so direct.3 is titled by its
    // host, without port or path. The text of direct.4 has no host and is used whole, and
    // direct.5, with neither label nor address, ends up under "Bot".
    const QList<BackendConfiguration> bots{
        labelledDirectBot(QStringLiteral("direct.1"), QStringLiteral("https://one.example"), QStringLiteral("Lab")),
        labelledDirectBot(QStringLiteral("direct.2"), QStringLiteral("https://two.example"), QStringLiteral("Lab")),
        labelledDirectBot(QStringLiteral("direct.3"), QStringLiteral("https://zeta.example:8443/v1"), QStringLiteral("   ")),
        labelledDirectBot(QStringLiteral("direct.4"), QStringLiteral("not a url"), std::nullopt),
        labelledDirectBot(QStringLiteral("direct.5"), QStringLiteral(""), std::nullopt),
        labelledDirectBot(QStringLiteral("direct.6"), QStringLiteral("https://x.example"), QStringLiteral("beta")),
        labelledDirectBot(QStringLiteral("direct.7"), QStringLiteral("https://y.example"), QStringLiteral("Beta")),
    };
    for (const BackendConfiguration &bot : bots)
        registry->addDirectConfiguration(bot, QStringLiteral("k"));
    // "beta" and "Beta" compare equal ignoring case: the smaller group id comes first.
    EXPECT_EQ(groupTitles(BotListing::directGroups(*registry)),
              (QStringList{QStringLiteral("Beta=direct.7"), QStringLiteral("beta=direct.6"), QStringLiteral("Bot=direct.5"),
                           QStringLiteral("Lab=direct.1,direct.2"), QStringLiteral("not a url=direct.4"),
                           QStringLiteral("zeta.example=direct.3")}));
    // Index 3 is the Lab group. Its id keeps the case of the label, which lets "Beta" and "beta"
    // be two groups; in ids of this form 'B' (66) sorts before 'b' (98).
    EXPECT_EQ(BotListing::directGroups(*registry).at(3).id, QStringLiteral("direct.label:Lab"));
}

TEST_F(BotListingTest, RowsShowStatusDotsBadgesAndMenusByWhereTheBotLives)
{
    // One bot for each place the menu tells apart: a paired computer, a computer that is not
    // paired, this computer, and a direct endpoint.
    seed({managedBot(QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("Ada")),
          managedBot(QStringLiteral("gone"), QStringLiteral("g1"), QStringLiteral("Gus")),
          BackendConfiguration::managed(QStringLiteral("local"), QStringLiteral("n"), BackendKind::nemba(),
                                        QStringLiteral("Nem"), QStringLiteral("ns"), QString()),
          directBot(QStringLiteral("direct.W"))},
         {computer(QStringLiteral("A"), QStringLiteral("Alpha"), QStringLiteral("ta"))});
    const auto registry = makeRegistry();
    // Dereferences the lookup without a check, so each id in the table below must be one of those
    // seeded above.
    const auto config = [&](const char *id) { return *registry->configuration(botID(QString::fromLatin1(id))); };

    struct Case
    {
        const char *bot;
        // No value means that no status is known, which is a different case from offline and
        // expects a different dot.
        std::optional<BackendConnectionStatus> status;
        StatusDotColor dot;
        QString badge;
        BotMenu menu;
    };
    // Connected shows no dot; offline, connecting and unavailable are orange; an unknown status is
    // secondary. The three direct.W cases expect the same badge and menu, so the status may change
    // nothing but the dot and the detail text.
    const Case cases[] = {
        {"direct.W", BackendConnectionStatus::connected(QStringLiteral("m")), StatusDotColor::none, QStringLiteral("Responses"),
         {BotMenu::Kind::direct, {}}},
        {"direct.W", BackendConnectionStatus::offline(QStringLiteral("down")), StatusDotColor::orange, QStringLiteral("Responses"),
         {BotMenu::Kind::direct, {}}},
        {"direct.W", BackendConnectionStatus::connecting(), StatusDotColor::orange, QStringLiteral("Responses"),
         {BotMenu::Kind::direct, {}}},
        {"managed.A.a1", BackendConnectionStatus::unavailable(QStringLiteral("x")), StatusDotColor::orange,
         QStringLiteral("Hermes"), {BotMenu::Kind::manage, QStringLiteral("Manage on Alpha")}},
        {"managed.gone.g1", std::nullopt, StatusDotColor::secondary, QStringLiteral("Hermes"),
         {BotMenu::Kind::missingComputer, {}}},
        {"managed.local.n", std::nullopt, StatusDotColor::secondary, QString(), {BotMenu::Kind::manage, QStringLiteral("Manage on This computer")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bot);
        // All cases share one registry, so the status is set anew each time and replaces what an
        // earlier case left for the same bot.
        registry->setStatus(c.status, botID(QString::fromLatin1(c.bot)), StatusChangeReason::checkSucceeded);
        const BotRowPresentation row = BotListing::row(config(c.bot), *registry);
        EXPECT_EQ(row.title, config(c.bot).name);
        // The expected text is computed from the status the registry holds, so this checks that
        // the row agrees with statusText, not the wording itself.
        EXPECT_EQ(row.detail, Bot::statusText(config(c.bot), registry->status(botID(QString::fromLatin1(c.bot)))));
        EXPECT_EQ(row.status, c.dot);
        EXPECT_EQ(row.badge, c.badge);
        EXPECT_EQ(BotListing::menu(config(c.bot), *registry), c.menu);
    }
}

TEST(KeyedRowModelTest, AppliesReplacementsAsAnIdDiff)
{
    KeyedRowModel model({"name", "kind"});
    // In Fatal mode the tester ends the process as soon as the model breaks the item model
    // contract, so the steps inside setRows are checked too, not just the final rows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The second value is fixed to "bot", so for a given id only the name can differ between two
    // lists.
    const auto rows = [](std::initializer_list<std::pair<const char *, const char *>> list) {
        QList<KeyedRow> result;
        for (const auto &[id, name] : list)
            result.append({QString::fromLatin1(id), {QString::fromLatin1(name), QStringLiteral("bot")}});
        return result;
    };
    model.setRows(rows({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
    // A persistent index follows its row through moves, but it turns invalid if the row is removed
    // or the model is reset. That is how the test can tell that b was kept and not rebuilt.
    const QPersistentModelIndex b = model.index(1);
    int inserts = 0, removes = 0;
    QList<QList<int>> changedRoles;
    // The connections are made after the first setRows, so filling the empty model is not counted.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) { changedRoles.append(roles); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removes; });

    // a goes, c moves in front of b (out and in again), d comes, and only b's name changed.
    model.setRows(rows({{"c", "C"}, {"b", "B2"}, {"d", "D"}}));
    // From a,b,c: a and c go out, c comes back before b, and d is added after it. That makes two
    // removals and two insertions. The counters count signals, not rows.
    EXPECT_EQ(removes, 2);
    EXPECT_EQ(inserts, 2);
    // One signal naming one role: the name changed, and the unchanged kind must not be reported
    // with it.
    EXPECT_EQ(changedRoles, (QList<QList<int>>{{Qt::UserRole + 1}}));
    EXPECT_EQ(b.row(), 1) << "the same id keeps its row object";
    EXPECT_EQ(b.data(Qt::UserRole + 1).toString(), QStringLiteral("B2"));
    QStringList order;
    for (const KeyedRow &row : model.rows())
        order.append(row.id);
    EXPECT_EQ(order, (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d")}));

    changedRoles.clear();
    model.setRows(model.rows());
    EXPECT_TRUE(changedRoles.isEmpty()) << "an equal value is left alone";
}

} // namespace
} // namespace nemba::test
