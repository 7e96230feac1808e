/*
 * Pins down how a Hermes home is located, named and described, from the raw HERMES_HOME value to
 * the sentence shown to a person. The location gives the root folder, the command search gives
 * something to run, and the scanner combines both into a presence state. Environments are passed
 * in as maps and folders are made in temporary homes, so one test can walk through several
 * situations. Several tests are tables whose rows differ in one detail.
 */
#include "DiscoveryTestSupport.h"
#include "HermesInstallationScanner.h"
#include "HermesLaunchStore.h"
#include "HermesLocation.h"
#include "HermesProfiles.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

TEST(HermesProfiles, NameRuleAndProfileFolders)
{
    // The rows mark out the rule: 1 to 64 characters, starting with a lowercase letter or digit,
    // followed by those, "-" or "_". The last two rows sit on either side of the length limit.
    const QList<std::pair<QString, bool>> names{
        {"work_2", true},  {"a-b", true},         {"0day", true},         {"default", true},
        {"Work", false},   {"my.profile", false}, {"-x", false},          {"", false},
        {"_x", false},     {"a b", false},        {QString(64, u'a'), true}, {QString(65, u'a'), false},
    };
    for (const auto &[name, valid] : names)
        EXPECT_EQ(isValidProfileName(name), valid) << name.toStdString();

    HermesHome home;
    home.addProfile("work");
    // This folder exists so that the refusal of "Work" below can only come from the name rule, not
    // from a missing folder.
    home.addProfile("Work");
    // No profile and "default" both stand for the root itself, and no profiles/default folder is
    // needed.
    EXPECT_EQ(hermesProfileHome(std::nullopt, home.root()), home.root());
    EXPECT_EQ(hermesProfileHome(QStringLiteral("default"), home.root()), home.root());
    EXPECT_EQ(hermesProfileHome(QStringLiteral("work"), home.root()), home.profile("work"));
    EXPECT_EQ(hermesProfileHome(QStringLiteral("Work"), home.root()), std::nullopt);
    EXPECT_EQ(hermesProfileHome(QStringLiteral("missing"), home.root()), std::nullopt);
    // The root has to exist as well; a path alone is not enough.
    EXPECT_EQ(hermesProfileHome(std::nullopt, home.outside("nothing")), std::nullopt);
}

TEST(HermesLocation, ComesFromHermesHomeOrTheDefaultFolder)
{
    struct Case
    {
        std::optional<QString> hermesHome;
        QString url;
        bool fromEnvironment;
        bool namesProfile;
    };
    // Blank counts as unset. Otherwise the path is cleaned first and then examined:
    // "/srv/h/profiles/./work/" becomes "/srv/h/profiles/work", whose last two parts are cut off
    // to leave "/srv/h". A path ending in "profiles" names no profile and stays a root as it is.
    const QList<Case> cases{
        {std::nullopt, "/home/u/.hermes", false, false},
        {" \n\t", "/home/u/.hermes", false, false},
        {"/srv/h", "/srv/h", true, false},
        {"/srv/h/", "/srv/h", true, false},
        {"/srv/./h/x/..", "/srv/h", true, false},
        {"/srv/h/profiles/work", "/srv/h", true, true},
        {"/srv/h/profiles/./work/", "/srv/h", true, true},
        {"/srv/h/profiles", "/srv/h/profiles", true, false},
    };
    for (const Case &row : cases) {
        QMap<QString, QString> environment;
        if (row.hermesHome)
            environment.insert("HERMES_HOME", *row.hermesHome);
        const HermesLocation location = HermesLocation::fromEnvironment(environment, "/home/u");
        const std::string label = row.hermesHome.value_or("(unset)").toStdString();
        EXPECT_EQ(location.url, row.url) << label;
        EXPECT_EQ(location.namesProfile, row.namesProfile) << label;
        // The variable's value is kept just as it was set, so "/srv/h/" remains here while `url`
        // holds "/srv/h". It is empty when the default folder was used, also for a blank variable.
        EXPECT_EQ(location.environmentValue,
                  row.fromEnvironment ? row.hermesHome : std::optional<QString>()) << label;
    }
}

TEST(HermesCommand, FindsTheHomesInterpreterFirstThenLocalBinThenPath)
{
    HermesHome home;
    const QString user = home.outside("user");
    const QString first = home.outside("first");
    const QString second = home.outside("second");
    writeScript(QDir(second).filePath("hermes"), "#!/bin/sh\n");
    // The double colon leaves an empty entry, which the search has to get past to reach `second`.
    const QString path = first + "::" + second;
    // One object serves all the steps below. Candidates are added from the lowest rank to the
    // highest, and the answer changes with them, so invocation() must look at the disk on each
    // call and not remember an earlier find.
    HermesCommand command{user, {{"PATH", path}}};

    EXPECT_EQ(command.invocation(home.root()), (HermesCommand::Invocation{QDir(second).filePath("hermes"), {}, std::nullopt}));
    writeScript(QDir(first).filePath("hermes"), "#!/bin/sh\n");
    EXPECT_EQ(command.invocation(home.root())->executable, QDir(first).filePath("hermes"));
    writeScript(QDir(user).filePath(".local/bin/hermes"), "#!/bin/sh\n");
    EXPECT_EQ(command.invocation(home.root())->executable, QDir(user).filePath(".local/bin/hermes"));
    home.linkInterpreter();
    // The interpreter needs the module arguments and carries the hermes-agent folder as its third
    // value, whereas a hermes script is run bare.
    EXPECT_EQ(command.invocation(home.root()),
              (HermesCommand::Invocation{home.interpreter(), {"-m", "hermes_cli.main"}, home.path("hermes-agent")}));

    // A file that cannot be run is no candidate, and without PATH only ~/.local/bin is tried.
    HermesHome bare;
    writeText(QDir(first).filePath("other/hermes"), "not a program");
    EXPECT_EQ(HermesCommand({home.outside("nobody"), {{"PATH", first + "/other"}}}).invocation(bare.root()), std::nullopt);
    // `user` still has the .local/bin script written above, and `bare` has no interpreter that
    // would come before it.
    EXPECT_EQ(HermesCommand({user, {}}).invocation(bare.root())->executable, QDir(user).filePath(".local/bin/hermes"));
}

TEST(HermesPresence, StatesAndTheirSentences)
{
    HermesHome home;
    const QString user = home.outside("user");
    const QString file = home.outside("plain");
    writeText(file, "x");
    const QString binWithHermes = home.outside("bin");
    writeScript(QDir(binWithHermes).filePath("hermes"), "#!/bin/sh\n");
    // This folder exists but holds no configuration, while "bare" further down is never created.
    // The two lead to different sentences.
    QDir().mkpath(home.outside("empty"));

    struct Case
    {
        QMap<QString, QString> environment;
        HermesPresence::State state;
        QString summary;
    };
    const QString defaultRoot = QDir(user).filePath(".hermes");
    // Two questions decide the state: is there a usable home, and is there a command. If
    // HERMES_HOME is set and fails, the state is unusableHome with or without a command; the
    // command only adds to the sentence. For "bare/profiles/work" the root "bare" is what gets
    // judged, and the sentence names both paths.
    const QList<Case> cases{
        {{}, HermesPresence::State::notInstalled, "Hermes isn't installed on this computer — install it, then look again"},
        {{{"PATH", binWithHermes}},
         HermesPresence::State::commandWithoutHome,
         "Hermes is installed, but there's no home at " + defaultRoot + " yet"},
        {{{"HERMES_HOME", file}}, HermesPresence::State::unusableHome, "HERMES_HOME is set to " + file + ", which isn't there"},
        {{{"HERMES_HOME", home.outside("empty")}, {"PATH", binWithHermes}},
         HermesPresence::State::unusableHome,
         "HERMES_HOME is set to " + home.outside("empty")
             + ", which holds no Hermes configuration — Hermes is installed, so it's the variable to fix"},
        {{{"HERMES_HOME", home.outside("bare/profiles/work")}},
         HermesPresence::State::unusableHome,
         "HERMES_HOME is set to " + home.outside("bare/profiles/work") + ", and the root above it, " + home.outside("bare")
             + ", isn't there"},
    };
    for (const Case &row : cases) {
        // The location and the command get the same environment, as a row may set both HERMES_HOME
        // and PATH.
        const HermesInstallationScanner scanner(HermesLocation::fromEnvironment(row.environment, user),
                                                HermesCommand{user, row.environment}, nullptr);
        const HermesPresence presence = scanner.presence();
        EXPECT_EQ(presence.state, row.state) << row.summary.toStdString();
        EXPECT_EQ(presence.summary(), row.summary);
    }

    // A lone ".env" makes a home, which offers at least itself.
    home.addMarker(".env");
    const HermesInstallationScanner scanner(HermesLocation::fromEnvironment({{"HERMES_HOME", home.root()}}, user),
                                            HermesCommand{user, {}}, nullptr);
    EXPECT_EQ(scanner.presence().state, HermesPresence::State::home);
    EXPECT_EQ(scanner.presence().summary(), "Hermes is installed, but there are no profiles in " + home.root() + " to add");
    EXPECT_EQ(scanner.installations().size(), 1);
}

TEST(HermesPaths, AProfileRunsOnItsRootsInterpreterAndHomesCompareResolved)
{
    HermesHome home;
    home.addProfile("work");
    EXPECT_EQ(hermesInterpreter(home.root()), std::nullopt);
    home.linkInterpreter();
    // A decoy in the profile's own folder: the lookup has to climb from profiles/work to the root
    // and not stop here.
    writeText(home.profile("work") + "/hermes-agent/venv/bin/python", "not this one");
    EXPECT_EQ(hermesInterpreter(home.root()), home.interpreter());
    EXPECT_EQ(hermesInterpreter(home.profile("work") + "/"), home.interpreter());
    EXPECT_EQ(hermesInterpreter("  \n"), std::nullopt);

    ASSERT_TRUE(QFile::link(home.root(), home.outside("link")));
    // The expected path is resolved too, since the temporary folder may itself lie behind a
    // symbolic link.
    const QString resolved = QFileInfo(home.profile("work")).canonicalFilePath();
    EXPECT_EQ(normalizedHermesHome(home.outside("link") + "/profiles/work/"), resolved);
    EXPECT_EQ(normalizedHermesHome(" " + home.outside("link") + "/./profiles/work "), resolved);
    // A path that does not exist cannot be resolved through links, so only its text is tidied:
    // "gone/x/../y/" becomes "gone/y".
    EXPECT_EQ(normalizedHermesHome(home.outside("gone/x/../y/")), home.outside("gone/y"));
    // Dropping trailing slashes must not reduce the root folder to an empty string.
    EXPECT_EQ(normalizedHermesHome("/"), "/");
    EXPECT_EQ(normalizedHermesHome("~"), QFileInfo(QDir::homePath()).canonicalFilePath());
    EXPECT_EQ(normalizedHermesHome(" \t"), "");
}
