/*
 * Follows profile names from Hermes's printed list to the installations offered. The lister runs
 * the home's Hermes and parses its output, and the scanner matches the names against folders on
 * disk, with the home itself first. An absent list and an empty one mean different things
 * throughout: without an answer the scanner reads the folders, while an empty answer leaves only
 * the home.
 */
#include "DiscoveryTestSupport.h"
#include "HermesInstallationScanner.h"
#include "HermesProfileLister.h"
#include "LoginShellEnvironment.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Gives the scanner a fixed answer without running Hermes; nullopt plays the part of a Hermes that
// could not be asked.
class ListedProfiles final : public HermesProfileListing
{
public:
    explicit ListedProfiles(std::optional<QStringList> names)
        : m_names(std::move(names))
    {
    }
    std::optional<QStringList> profiles() const override { return m_names; }

private:
    std::optional<QStringList> m_names;
};

QStringList hermesScannerProfilesOf(const QList<HermesTUIInstallation> &installations)
{
    QStringList names;
    // The home's own entry has no profile. Its label cannot clash with a real one, as parentheses
    // are not allowed in profile names.
    for (const HermesTUIInstallation &installation : installations)
        names.append(installation.profile.value_or("(home)"));
    return names;
}

// The command gets no PATH, and nothing is written to the "user" folder, so an executable can only
// come from the home's own interpreter.
HermesInstallationScanner scannerOf(const HermesHome &home, std::shared_ptr<const HermesProfileListing> profiles)
{
    return {HermesLocation::fromEnvironment({{"HERMES_HOME", home.root()}}, home.outside("user")),
            HermesCommand{home.outside("user"), {}}, std::move(profiles)};
}

} // namespace

TEST(HermesProfileLister, ReadsProfileNamesOutOfGatewayList)
{
    struct Case
    {
        const char *output;
        std::optional<QStringList> names;
    };
    // The header decides whether there is an answer at all, wherever it stands: without it the
    // result is nullopt, with it and no entries an empty list. Names come out sorted, so work,
    // beta, default turns into beta, default, work. Lines with an invalid or missing name or
    // another bullet are passed over, a name needs no dash after it, and duplicates stay.
    const QList<Case> cases{
        {"Gateways:\n  ✓ work (current) — running\n  ✗ beta — stopped\n  ✓ default — running\n",
         QStringList{"beta", "default", "work"}},
        {"  ✓ early — before the header\n\tGateways:  \n", QStringList{"early"}},
        {"Gateways:\n  ✓ Upper — x\n  ✓ my.profile — x\n  ✗  — x\n  • dot — x\n  ✓ tail\n", QStringList{"tail"}},
        {"Gateways:\n  ✓ twin — a\n  ✓ twin — b", QStringList{"twin", "twin"}},
        {"Gateways:\n", QStringList{}},
        {"  ✓ work — running\n", std::nullopt},
        {"", std::nullopt},
    };
    // The marks and dashes take several bytes in UTF-8, so the text has to be decoded before
    // parsing.
    for (const Case &row : cases)
        EXPECT_EQ(LiveHermesProfileLister::parseGatewayList(QString::fromUtf8(row.output)), row.names) << row.output;
}

TEST(HermesProfileLister, AsksTheHomesHermesAndFailsQuietly)
{
    HermesHome home;
    home.linkInterpreter();
    const HermesCommand command{home.outside("user"), {{"PATH", "/usr/bin:/bin"}}};
    home.setScenario({{"gatewayList", "Gateways:\n  ✓ work (current) — running\n  ✗ alpha — stopped\n"}});
    EXPECT_EQ(LiveHermesProfileLister(home.root(), command).profiles(), (QStringList{"alpha", "work"}));

    // The output is well formed, so only the exit code of 1 can turn it into no answer.
    home.setScenario({{"gatewayList", "Gateways:\n  ✓ work — running\n"}, {"gatewayListExit", 1}});
    EXPECT_EQ(LiveHermesProfileLister(home.root(), command).profiles(), std::nullopt);
    // The fake sleeps for 60 seconds against a limit of 500 ms, so the call has to give up by
    // itself.
    home.setScenario({{"gatewayList", "Gateways:\n"}, {"gatewayListSleep", 60}});
    EXPECT_EQ(LiveHermesProfileLister(home.root(), command, std::chrono::milliseconds(500)).profiles(), std::nullopt);
    // Nothing to run at all: no interpreter in the home and no PATH to search.
    HermesHome without;
    EXPECT_EQ(LiveHermesProfileLister(without.root(), {without.outside("user"), {}}).profiles(), std::nullopt);
}

TEST(HermesInstallationScanner, OffersTheHomeThenValidProfilesByName)
{
    HermesHome home;
    home.addMarker();
    for (const char *name : {"beta", "alpha", "Work", "default", "a-b", ".hidden"})
        home.addProfile(name);
    // The name is valid, so only the fact that it is no folder can exclude it.
    writeText(home.profile("plain-file"), "x");

    // Hermes's own list wins, even an empty one; names without a folder drop out.
    EXPECT_EQ(hermesScannerProfilesOf(scannerOf(home, std::make_shared<ListedProfiles>(QStringList{"beta", "alpha", "gone", "default"}))
                             .installations()),
              (QStringList{"(home)", "alpha", "beta"}));
    EXPECT_EQ(hermesScannerProfilesOf(scannerOf(home, std::make_shared<ListedProfiles>(QStringList{})).installations()),
              QStringList{"(home)"});
    // Without an answer the folders are read: hidden ones, plain files and invalid names skipped.
    const QList<HermesTUIInstallation> found = scannerOf(home, std::make_shared<ListedProfiles>(std::nullopt)).installations();
    EXPECT_EQ(hermesScannerProfilesOf(found), (QStringList{"(home)", "a-b", "alpha", "beta"}));
    for (const HermesTUIInstallation &installation : found)
        EXPECT_EQ(installation.executable, std::nullopt) << "no interpreter, still offered";
    // The indexes follow the order just checked: 0 is the home, 1 is "a-b" and 2 is "alpha".
    EXPECT_EQ(found[1].home, QUrl::fromLocalFile(home.profile("a-b")));
    EXPECT_EQ(found[2].displayName(), "Alpha");
    EXPECT_EQ(found[0].displayName(), "Hermes");

    home.linkInterpreter();
    // A null listing works like one without an answer: the folders are read, giving the same four
    // entries. The profiles share the home's interpreter.
    const QList<HermesTUIInstallation> runnable = scannerOf(home, nullptr).installations();
    ASSERT_EQ(runnable.size(), 4);
    for (const HermesTUIInstallation &installation : runnable)
        EXPECT_EQ(installation.executable, home.interpreter());
}

TEST(HermesInstallationScanner, TakesHermesHomeFromTheLoginShellOnlyWhenItsOwnIsBlank)
{
    QTemporaryDir shellHome;
    // A login sh reads .profile from HOME, so the value can reach the scan only by way of a real
    // shell.
    writeText(shellHome.filePath(".profile"), "export HERMES_HOME=/from/the/shell\necho run >> \"$HOME/runs\"\n");
    LoginShellEnvironment loginShell({{"HOME", shellHome.path()}, {"SHELL", "/bin/sh"}, {"PATH", "/usr/bin:/bin"}});

    // A value of its own wins. The next two calls show that blank and missing are treated alike.
    EXPECT_EQ(HermesInstallationScanner::scanEnvironment({{"HERMES_HOME", "/mine"}}, loginShell).value("HERMES_HOME"),
              "/mine");
    EXPECT_EQ(HermesInstallationScanner::scanEnvironment({{"HERMES_HOME", "  "}}, loginShell).value("HERMES_HOME"),
              "/from/the/shell");
    EXPECT_EQ(HermesInstallationScanner::scanEnvironment({}, loginShell).value("HERMES_HOME"), "/from/the/shell");

    QTemporaryDir quietHome;
    LoginShellEnvironment quiet({{"HOME", quietHome.path()}, {"SHELL", "/bin/sh"}, {"PATH", "/usr/bin:/bin"}});
    const QMap<QString, QString> unchanged = HermesInstallationScanner::scanEnvironment({{"X", "1"}}, quiet);
    // When the shell has nothing to offer, the map comes back without a HERMES_HOME key, not with
    // an empty one.
    EXPECT_EQ(unchanged, (QMap<QString, QString>{{"X", "1"}}));
    EXPECT_EQ(HermesInstallationScanner::fromEnvironment(unchanged, "/home/u", {}).location().url, "/home/u/.hermes");
}
