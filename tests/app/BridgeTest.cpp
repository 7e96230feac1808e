/*
 * Runs a LocalAgentBridge between a fake roster, fake launch records and cron origins, and a test
 * registry, then checks what it removes and what it publishes. Agents go in through the roster and
 * come out as registry configurations whose id is "managed.local." plus the agent id. Records of
 * agents missing from the roster are dropped only when the roster says it is complete.
 */
#include "AppFakes.h"

#include "LocalAgentBridge.h"


#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

struct BridgeFixture : ::testing::Test
{
    QTemporaryDir ompRoot;
    FakeRoster roster;
    FakeLaunches hermes{QStringLiteral("hermes")};
    FakeLaunches omp{QStringLiteral("omp")};
    FakeCronOrigins cron;
    std::unique_ptr<BackendRegistry> registry;

    void SetUp() override
    {
        registry = makeTestRegistry();
    }

    static ManifestAgent agent(const QString &id)
    {
        return ManifestAgent{id, QStringLiteral("hermes"), id, QString(), QString()};
    }

    QStringList botIDs() const
    {
        QStringList ids;
        for (const BackendConfiguration &configuration : registry->configurations())
            ids.append(configuration.id.rawValue);
        return ids;
    }

    // The bridge is handed references and pointers to the fixture's members, so it must not
    // outlive the fixture. Tests that call makeBridge()->start() destroy the bridge at the end of
    // that statement, so their checks cover only what start() did before returning.
    std::unique_ptr<LocalAgentBridge> makeBridge()
    {
        return std::make_unique<LocalAgentBridge>(roster, *registry, &hermes, &omp, &cron, ompRoot.path());
    }
};

TEST_F(BridgeFixture, PrunesRecordsOfAgentsThatLeftACompleteRoster)
{
    roster.roster = {agent(QStringLiteral("ada"))};
    hermes.ids = {QStringLiteral("ada"), QStringLiteral("gone")};
    omp.ids = {QStringLiteral("old")};
    QDir(ompRoot.path()).mkpath(QStringLiteral("old/state"));
    // Only the second origin may go: "managed.desk.gone" names the same agent under another
    // prefix, and "direct" has no managed prefix at all.
    cron.bots = {QStringLiteral("managed.local.ada"), QStringLiteral("managed.local.gone"),
                 QStringLiteral("managed.desk.gone"), QStringLiteral("direct")};
    makeBridge()->start();
    EXPECT_EQ(hermes.ids, QStringList{"ada"});
    EXPECT_TRUE(omp.ids.isEmpty());
    EXPECT_FALSE(QDir(ompRoot.filePath(QStringLiteral("old"))).exists());
    EXPECT_EQ(cron.bots, (QStringList{"managed.local.ada", "managed.desk.gone", "direct"}));
    EXPECT_EQ(botIDs(), QStringList{"managed.local.ada"});
}

TEST_F(BridgeFixture, AStateFolderThatIsALinkIsRemovedAsALink)
{
    QTemporaryDir elsewhere;
    const QString kept = elsewhere.filePath(QStringLiteral("notes.txt"));
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = ompRoot.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    omp.ids = {QStringLiteral("linked")};
    makeBridge()->start();
    EXPECT_TRUE(omp.ids.isEmpty());
    // isSymLink looks at the link itself; an exists check would follow it and say nothing about a
    // link left dangling.
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link is gone";
    EXPECT_TRUE(QFileInfo::exists(kept)) << "what it pointed to stays";
}

// An agent missing from an incomplete roster may still exist, so its records have to stay, while
// the agents that are listed still reach the registry.
TEST_F(BridgeFixture, AnIncompleteRosterRemovesNothingButIsStillPublished)
{
    roster.roster = {agent(QStringLiteral("ada"))};
    roster.complete = false;
    hermes.ids = {QStringLiteral("gone")};
    cron.bots = {QStringLiteral("managed.local.gone")};
    makeBridge()->start();
    EXPECT_EQ(hermes.ids, QStringList{"gone"});
    EXPECT_EQ(cron.bots, QStringList{"managed.local.gone"});
    EXPECT_EQ(botIDs(), QStringList{"managed.local.ada"});
}

TEST_F(BridgeFixture, RosterChangesArePublishedWithoutARestart)
{
    // Held in a variable because the bridge has to be alive to follow later roster changes.
    auto bridge = makeBridge();
    bridge->start();
    EXPECT_TRUE(botIDs().isEmpty());
    roster.setAgents({agent(QStringLiteral("ada"))});
    roster.setAgents({agent(QStringLiteral("ada")), agent(QStringLiteral("bo"))});
    // Both changes are made before events run, and the registry must end up with the latest list.
    pumpEvents();
    EXPECT_EQ(botIDs(), (QStringList{"managed.local.ada", "managed.local.bo"}));
    roster.setAgents({agent(QStringLiteral("bo"))});
    pumpEvents();
    EXPECT_EQ(botIDs(), QStringList{"managed.local.bo"});
}

TEST(BridgePathTest, AgentIDsThatWouldLeaveTheStateFolderAreRefused)
{
    // An empty result means refusal. An empty id or "." would name the root itself, and "x.."
    // shows that the rule also covers an id that merely contains two dots.
    for (const char *id : {"", ".", "..", "a/b", "../x", "x.."})
        EXPECT_TRUE(LocalAgentBridge::ompStateFolder(QStringLiteral("/r"), QString::fromLatin1(id)).isEmpty()) << id;
    EXPECT_EQ(LocalAgentBridge::ompStateFolder(QStringLiteral("/r"), QStringLiteral("ada")), QStringLiteral("/r/ada"));
}

} // namespace
} // namespace nemba::test
