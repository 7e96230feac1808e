/*
 * Checks how OpenClaw is found, run and read: state folder, profile and service files first, then
 * the search folders and the executable, and last the scanner that parses what the commands print.
 * OpenClawPlace supplies a temporary home and a fake openclaw whose answers, failures and hangs
 * are files named after the arguments joined by underscores. The scanner tests either run whole
 * scans through that fake or pass text straight to gateway() and agents(). Unusable output has to
 * show as an absent or empty result, never as a half-read one.
 */
#include "DiscoveryTestSupport.h"
#include "OpenClawCommand.h"
#include "OpenClawScanner.h"

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;


TEST(OpenClawCommand, StateFolderProfileAndServiceFiles)
{
    const QString home = "/home/ada";
    struct StateCase
    {
        const char *variable; // nullptr: unset
        const char *folder;
    };
    // A blank variable counts as unset. A set one is cleaned as text: in "/srv/claw/../state/./x"
    // the "claw/.." pair and the "." go, leaving "/srv/state/x".
    const StateCase states[] = {
        {nullptr, "/home/ada/.openclaw"},
        {"   ", "/home/ada/.openclaw"},
        {"/srv/claw/../state/./x", "/srv/state/x"},
    };
    for (const StateCase &c : states) {
        QMap<QString, QString> environment;
        // Inserting nothing for nullptr keeps a missing key apart from a blank value, so both
        // routes to the default are covered.
        if (c.variable)
            environment.insert("OPENCLAW_STATE_DIR", c.variable);
        EXPECT_EQ(openClawStateDirectory(home, environment), c.folder) << c.folder;
    }
    struct ProfileCase
    {
        const char *folder;
        std::optional<QString> profile;
    };
    // The profile is what follows ".openclaw-", with its case kept. "Default" in that spelling and
    // a blank suffix both mean no profile, as does a folder without the leading dot.
    const ProfileCase profiles[] = {
        {"/h/.openclaw", std::nullopt},       {"/h/.openclaw-work", "work"}, {"/h/.openclaw-Work", "Work"},
        {"/h/.openclaw-Default", std::nullopt}, {"/h/.openclaw- ", std::nullopt}, {"/h/openclaw-work", std::nullopt},
    };
    for (const ProfileCase &c : profiles)
        EXPECT_EQ(openClawProfileName(c.folder), c.profile) << c.folder;

    QTemporaryDir folder;
    const QString state = folder.filePath(".openclaw-work");
    // Written out of order, so that a sorted result cannot come from the order of creation. The
    // profile's own file must still come first, ahead of a.env, and notes.txt must be left out.
    for (const char *name : {"b.env", "a.env", "notes.txt", "ai.openclaw.work.env"})
        writeText(state + "/service-env/" + name, "");
    EXPECT_EQ(openClawServiceEnvironmentFiles(state),
              (QStringList{state + "/service-env/ai.openclaw.work.env", state + "/service-env/a.env",
                           state + "/service-env/b.env"}));
    // "Default" is no profile, so the file name falls back to "gateway" where the folder above
    // gave "work".
    EXPECT_EQ(openClawServiceEnvironmentFiles(folder.filePath(".openclaw-Default")),
              QStringList{folder.filePath(".openclaw-Default") + "/service-env/ai.openclaw.gateway.env"})
        << "listed although it does not exist";
}

TEST(OpenClawCommand, EnvironmentFileLines)
{
    struct Case
    {
        const char *text;
        std::optional<QString> value;
    };
    // The line is trimmed first and quotes come off afterwards, so "PATH= /kept " loses its last
    // space but keeps the one after "=". Nested pairs of quotes both go, while a lone quote stays.
    // An empty value does not end the search: the two empty PATH lines are passed over and "/late"
    // is found. The key must match whole, so PATHS and XPATH give nothing.
    const Case cases[] = {
        {"PATH=/a:/b\n", "/a:/b"},
        {"export PATH=\"/a:/b\"\n", "/a:/b"},
        {"  \tPATH='/a'\t \n", "/a"},
        {"PATH=\n\nPATH= \nPATH=/late\n", "/late"},
        {"PATHS=/no\nXPATH=/no\n", std::nullopt},
        {"PATH=\"\"\n", std::nullopt},
        {"PATH=\"'/both'\"\n", "/both"},
        {"PATH= /kept \n", " /kept"},
        {"PATH=a\"\n", "a\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(environmentFileValue("PATH", QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(OpenClawCommand, SearchFoldersTakeTheServicePathFirstAndEachFolderOnce)
{
    OpenClawPlace place;
    place.install();
    const QString service = place.folder.filePath("service-bin");
    // The folder has to exist to be listed: "/missing" stands in the same PATH below and must not
    // appear among the first folders.
    QDir().mkpath(service);
    QDir().mkpath(place.home() + "/.openclaw/bin");
    // The first readable service file is the only one consulted.
    writeText(place.state() + "/service-env/ai.openclaw.gateway.env",
              ("export PATH=\"" + service + ":" + place.bin() + ":/missing\"\n").toUtf8());
    writeText(place.state() + "/service-env/z.env", ("PATH=" + place.folder.filePath("ignored") + "\n").toUtf8());
    // Created so that its absence from the result can only come from z.env not being read, not
    // from the folder being missing.
    QDir().mkpath(place.folder.filePath("ignored"));
    const QStringList folders = place.command().searchFolders();
    // More folders may follow, so just the first three are fixed: two from the service file's
    // PATH, then the one under home.
    ASSERT_GE(folders.size(), 3);
    EXPECT_EQ(folders.mid(0, 3), (QStringList{service, place.bin(), place.home() + "/.openclaw/bin"}));
    EXPECT_FALSE(folders.contains(place.folder.filePath("ignored")));
    // service-bin is searched first but holds no openclaw, so the search goes on to the next
    // folder.
    EXPECT_EQ(place.command().executable(), place.bin() + "/openclaw");
}

TEST(OpenClawCommand, RunGivesOutputOnlyForStatusZero)
{
    OpenClawPlace place;
    EXPECT_FALSE(place.command().isInstalled());
    EXPECT_EQ(place.command().run({"gateway", "status", "--json"}), std::nullopt);
    EXPECT_TRUE(place.log().isEmpty()) << "nothing was started";

    place.install();
    // The key is the argument list joined with underscores; "fail" and "hang" marks use the same
    // keys.
    place.answer("gateway_status_--json", "{\"ok\":true}\n");
    place.answer("agents_list_--json", "[1]");
    place.mark("fail", "agents_list_--json");
    place.mark("hang", "gateway_restart");
    const LiveOpenClawCommand command = place.command();
    // A separate copy, so the short limit cannot cut off the other commands when a process is slow
    // to start.
    LiveOpenClawCommand hurried = place.command();
    hurried.limit = std::chrono::milliseconds(300); // only for the command that never ends
    EXPECT_TRUE(command.isInstalled());
    // Output comes back as printed, including its final newline.
    EXPECT_EQ(command.run({"gateway", "status", "--json"}), "{\"ok\":true}\n");
    EXPECT_EQ(command.run({"agents", "list", "--json"}), std::nullopt) << "printed, then exit 1";
    // An empty string inside the optional, which callers must keep apart from std::nullopt, the
    // sign of failure.
    EXPECT_EQ(command.run({"gateway", "install"}), QString()) << "success without output";
    EXPECT_EQ(hurried.run({"gateway", "restart"}), std::nullopt) << "stopped at the limit";
    // The failed and the stopped command are logged too, so both really started; isInstalled()
    // adds no line of its own.
    EXPECT_EQ(place.log(), (QStringList{"gateway status --json", "agents list --json", "gateway install", "gateway restart"}));
}

TEST(OpenClawScanner, ScansThroughTheCommandLine)
{
    OpenClawPlace place;
    EXPECT_EQ(place.scanner().scan(), (OpenClawScan{false, std::nullopt, {}}));

    place.install();
    // A failing status command leaves openclaw installed but without a gateway, which differs from
    // the result before install().
    place.mark("fail", "gateway_status_--json");
    EXPECT_EQ(place.scanner().scan(), (OpenClawScan{true, std::nullopt, {}}));

    // Deleting the mark's file is how a fake failure is undone.
    QFile::remove(place.fake("fail/gateway_status_--json"));
    place.answer("gateway_status_--json", R"({"gateway":{"probeUrl":"ws://127.0.0.1:19001"},"service":{"loaded":true}})");
    place.answer("config_get_gateway", R"({"mode":"local","auth":{"mode":"token"}})");
    // Covers the fallbacks: no name takes the id, a blank id drops the entry, and "isDefault"
    // counts only as a JSON true, so the string "yes" gives false.
    place.answer("agents_list_--json", R"([{"id":"main","isDefault":true},{"id":"  ","name":"skipped"},
                                           {"id":"research","name":"research bot","isDefault":"yes"}])");
    const OpenClawScan scan = place.scanner().scan();
    EXPECT_TRUE(scan.isInstalled);
    // Mode "token" with no token configured is needsToken; the service flag comes from "loaded" in
    // the status.
    EXPECT_EQ(scan.gateway, (OpenClawGateway{"ws://127.0.0.1:19001", QString(), OpenClawGateway::Readiness::needsToken,
                                             QString(), true}));
    EXPECT_EQ(scan.agents, (QList<OpenClawCandidate>{{"main", "main", true, std::nullopt},
                                                     {"research", "research bot", false, std::nullopt}}));
    // Tested for presence only, as the order of a scan's commands is not fixed.
    for (const char *command : {"gateway status --json", "agents list --json", "config get gateway"})
        EXPECT_TRUE(place.log().contains(command)) << command;
}

TEST(OpenClawScanner, EndpointAndServiceFromTheStatus)
{
    OpenClawPlace place;
    const OpenClawScanner scanner = place.scanner();
    struct Case
    {
        const char *status;
        const char *endpoint; // nullptr: no gateway
        bool service;
    };
    const Case cases[] = {
        {"{}", "ws://127.0.0.1:18789", false},
        {R"({"gateway":{"probeUrl":" ","controlUiLinks":{"wsUrl":"ws://h:1 "}}})", "ws://h:1 ", false},
        {R"({"gateway":{"probeUrl":7,"controlUiLinks":{"wsUrl":"ws://h:2"}},"service":{"loaded":"true"}})", "ws://h:2", false},
        {R"({"service":{"loaded":true}})", "ws://127.0.0.1:18789", true},
        {R"({"service":{"loaded":true},})", nullptr, false},
        {"// a comment\n{}", nullptr, false},
        {"[]", nullptr, false},
    };
    for (const Case &c : cases) {
        const std::optional<OpenClawGateway> gateway = scanner.gateway(QString::fromUtf8(c.status), std::nullopt);
        ASSERT_EQ(gateway.has_value(), c.endpoint != nullptr) << c.status;
        if (!gateway)
            continue;
        EXPECT_EQ(gateway->endpoint, c.endpoint) << c.status;
        EXPECT_EQ(gateway->isServiceInstalled, c.service) << c.status;
    }
    // No status output means no gateway, whereas "{}" above still yields the default address.
    EXPECT_EQ(scanner.gateway(std::nullopt, std::nullopt), std::nullopt);
}

TEST(OpenClawScanner, TokenAndReadiness)
{
    using Readiness = OpenClawGateway::Readiness;
    OpenClawPlace place;
    const QString configFile = place.folder.filePath("openclaw.json");
    // The scanner learns where the configuration file is from the status, so this path is what
    // leads it to the file written per case.
    const QString status = QString(R"({"config":{"cli":{"path":"%1"}}})").arg(configFile);
    // The two places a "${NAME}" reference in the configuration is looked up: the service's
    // environment file and .env in the state folder.
    writeText(place.state() + "/service-env/ai.openclaw.gateway.env", "SERVICE_TOKEN=from-service\n");
    writeText(place.state() + "/.env", "export DOT_TOKEN=\"from-dot-env\"\n");
    struct Case
    {
        const char *name;
        QString variable; // "OPENCLAW_GATEWAY_TOKEN" in the environment; empty: unset
        const char *section;
        const char *file; // nullptr: no configuration file
        Readiness readiness;
        QString token;
    };
    // The section only tells whether a token is configured, even when its value is null; the token
    // itself is read from the file. Section token "x" with a redacted file is therefore
    // unreadable, not "x". "${SERVICE_TOKEN}" resolves to "from-service", an unknown name is
    // unreadable, and "${ }" names nothing and is taken literally. Remote mode wins over a set
    // variable, yet the token is still reported.
    const Case cases[] = {
        {"no auth", "", R"({"mode":"local"})", nullptr, Readiness::needsToken, ""},
        {"no auth, the variable set", "env-token", "{}", nullptr, Readiness::ready, "env-token"},
        {"the file's token", "", R"({"auth":{"token":null}})", R"({"gateway":{"auth":{"token":"abc"}}})", Readiness::ready, "abc"},
        {"redacted", "", R"({"auth":{"token":"x"}})", R"({"gateway":{"auth":{"token":"__OPENCLAW_REDACTED__"}}})",
         Readiness::unreadableToken, ""},
        {"a number in the file", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":5}}})", Readiness::unreadableToken, ""},
        {"no file", "", R"({"auth":{"token":1}})", nullptr, Readiness::unreadableToken, ""},
        {"a file with a trailing comma", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":"abc"}},})",
         Readiness::unreadableToken, ""},
        {"a reference to the service env", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":"${SERVICE_TOKEN}"}}})",
         Readiness::ready, "from-service"},
        {"a reference to .env", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":"${DOT_TOKEN}"}}})",
         Readiness::ready, "from-dot-env"},
        {"a reference to nothing", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":"${NOWHERE}"}}})",
         Readiness::unreadableToken, ""},
        {"a blank reference is a token", "", R"({"auth":{"token":1}})", R"({"gateway":{"auth":{"token":"${ }"}}})",
         Readiness::ready, "${ }"},
        {"remote beats the variable", "env-token", R"({"mode":"remote"})", nullptr, Readiness::notOurs, "env-token"},
        {"password", "", R"({"auth":{"mode":"password","token":1}})", nullptr, Readiness::notOurs, ""},
        {"a section that is not an object", "", "[1]", nullptr, Readiness::needsToken, ""},
    };
    for (const Case &c : cases) {
        // Clears the previous case's file; "no file" comes after cases that wrote one and would
        // otherwise read theirs.
        QFile::remove(configFile);
        if (c.file)
            writeText(configFile, c.file);
        // A new scanner for each case, so a token variable set for one does not carry over to the
        // next.
        OpenClawScanner scanner = place.scanner();
        if (!c.variable.isEmpty())
            scanner.environment.insert("OPENCLAW_GATEWAY_TOKEN", c.variable);
        const std::optional<OpenClawGateway> gateway = scanner.gateway(status, QString::fromUtf8(c.section));
        ASSERT_TRUE(gateway) << c.name;
        EXPECT_EQ(gateway->readiness, c.readiness) << c.name;
        EXPECT_EQ(gateway->token, c.token) << c.name;
    }
    const OpenClawScanner scanner = place.scanner();
    EXPECT_EQ(scanner.gateway(status, QString(R"({"mode":"remote"})"))->notOursReason,
              "Nemba only sets up a gateway running on this computer.");
    EXPECT_EQ(scanner.gateway(status, QString(R"({"auth":{"mode":"password"}})"))->notOursReason,
              "This gateway uses password auth, which Nemba cannot read.");
}

TEST(OpenClawScanner, AgentsOfTheList)
{
    OpenClawPlace place;
    OpenClawScanner scanner = place.scanner();
    // The profile of each agent comes from the state folder's name, so ".openclaw-lab" must give
    // "lab".
    scanner.environment.insert("OPENCLAW_STATE_DIR", place.folder.filePath(".openclaw-lab"));
    struct Case
    {
        const char *output;
        QStringList names;
    };
    // An object without a usable string id drops out alone, and a repeated id is kept twice. An
    // entry that is not an object voids the whole list, so [{"id":"a"},1] gives no agents.
    const Case cases[] = {
        {R"([{"id":"a","name":" "},{"id":"b","name":"Bee"},{"name":"no id"},{"id":3},{"id":"a"}])", {"a", "Bee", "a"}},
        {R"([{"id":"a"},1])", {}},
        {R"({"id":"a"})", {}},
        {"not json", {}},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const OpenClawCandidate &agent : scanner.agents(QString::fromUtf8(c.output))) {
            names.append(agent.name);
            EXPECT_EQ(agent.profile, "lab");
        }
        EXPECT_EQ(names, c.names) << c.output;
    }
}
