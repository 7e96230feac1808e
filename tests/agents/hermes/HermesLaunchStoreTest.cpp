/*
 * Covers how a bot's launch is stored, how failures to read or write such records are worded, and
 * how a stored launch becomes a process to start. The store tests write raw bytes into in-memory
 * defaults under the bot's key, then check what the store reads, keeps or refuses. The target
 * tests check the interpreter and home, then start the fake and compare the log it wrote with the
 * variables that may reach it. The checkout test looks at the target alone, without starting
 * anything.
 */
#include "HermesLaunchStore.h"
#include "CronJobOriginStore.h"
#include "HermesManagedSkill.h"

#include "BackendError.h"
#include "TestSupport.h"
#include "foundation/system/NembaError.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Gives the text of the error that the call throws, or "(none)" when it returns. Another exception
// type is not caught and fails the test, so this also pins the type.
QString launchError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const BackendError &error) {
        return error.description();
    }
    return QStringLiteral("(none)");
}

} // namespace

// A record that cannot be used yields no launch and no exception, so reading is lenient where
// save(), tested next, throws.
TEST(HermesLaunchStore, GivesALaunchOnlyForAReadableCompleteRecord)
{
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HermesLaunchStore store(*defaults);
    const HermesLaunch launch{QStringLiteral("/opt/hermes/venv/bin/python"), QStringLiteral("/home/u/.hermes")};
    struct Case
    {
        const char *stored;
        bool gives;
    };
    // A missing version is accepted and unknown keys are ignored. A version of 2 or 1.5, a missing
    // or non-string home, a non-object and plain garbage all give nothing.
    const QList<Case> cases{
        {R"({"version":1,"executable":"/opt/hermes/venv/bin/python","home":"/home/u/.hermes"})", true},
        {R"({"executable":"/opt/hermes/venv/bin/python","home":"/home/u/.hermes","extra":[1]})", true},
        {R"({"version":1,"executable":"/opt/hermes/venv/bin/python"})", false},
        {R"({"version":2,"executable":"/opt/hermes/venv/bin/python","home":"/home/u/.hermes"})", false},
        {R"({"version":1.5,"executable":"/opt/hermes/venv/bin/python","home":"/home/u/.hermes"})", false},
        {R"({"version":1,"executable":"/opt/hermes/venv/bin/python","home":7})", false},
        {R"(["not an object"])", false},
        {"not json", false},
    };
    for (const Case &row : cases) {
        // Written behind the store's back, under the prefix "hermes.launch." plus the bot's id, so
        // the test controls the exact bytes.
        defaults->set(QStringLiteral("hermes.launch.bot"), QByteArray(row.stored));
        EXPECT_EQ(store.launch(QStringLiteral("bot")), row.gives ? std::optional(launch) : std::nullopt) << row.stored;
    }
    EXPECT_EQ(store.launch(QStringLiteral("other")), std::nullopt);
    // The last row stored was "not json", so a bot is listed by its key even when its record
    // cannot be read. That lets a broken record be found and removed.
    EXPECT_EQ(store.botIDs(), QStringList{QStringLiteral("bot")});
    store.remove(QStringLiteral("bot"));
    EXPECT_TRUE(store.botIDs().isEmpty());
}

TEST(HermesLaunchStore, SavesKeepingOtherKeysAndRefusesWhatItCannotRead)
{
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HermesLaunchStore store(*defaults);
    const QString key = QStringLiteral("hermes.launch.bot");
    // Parses anew on each call, so it shows the bytes as they are now. Missing or broken data
    // comes out as an empty object.
    const auto stored = [&] { return QJsonDocument::fromJson(defaults->data(key).value_or(QByteArray())).object(); };

    store.save(QStringLiteral("/py"), QStringLiteral("/home"), QStringLiteral("bot"));
    EXPECT_EQ(stored(), (QJsonObject{{"version", 1}, {"executable", "/py"}, {"home", "/home"}}));

    // An older shape, without a version but with an extra key, to see what save() does to both.
    defaults->set(key, QByteArray(R"({"executable":"/py","home":"/home","extra":{"a":[1]}})"));
    int writes = 0;
    // Connected after the direct write above, so the count covers what save() does and nothing
    // else.
    QObject::connect(defaults.get(), &UserDefaults::changed, [&] { ++writes; });
    store.save(QStringLiteral("/py"), QStringLiteral("/home"), QStringLiteral("bot"));
    // The launch is compared by its executable and home. The missing version alone does not cause
    // a write.
    EXPECT_EQ(writes, 0) << "the same launch is not written again";
    store.save(QStringLiteral("/py"), QStringLiteral("/other"), QStringLiteral("bot"));
    // A real change rewrites the record: the home is replaced, the version is added and the nested
    // extra value survives.
    EXPECT_EQ(stored(), (QJsonObject{{"version", 1}, {"executable", "/py"}, {"home", "/other"},
                                     {"extra", QJsonObject{{"a", QJsonArray{1}}}}}));

    // Saving over a record it cannot understand would destroy data, perhaps that of a newer
    // version, so save() throws and the bytes must be the same afterwards.
    for (const char *unreadable : {R"({"version":2,"executable":"/py","home":"/home"})", R"({"home":7})", "nope"}) {
        defaults->set(key, QByteArray(unreadable));
        EXPECT_THROW(store.save(QStringLiteral("/py"), QStringLiteral("/home"), QStringLiteral("bot")),
                     HermesLaunchStoreError)
            << unreadable;
        EXPECT_EQ(defaults->data(key), QByteArray(unreadable));
    }
}

// A failed save shows as the set-up's failure line, and a failed cron-origin
// record as a routine's error: each reads as a sentence, never a case name.
TEST(HermesRecordErrors, ReadAsSentences)
{
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    HermesLaunchStore launches(*defaults);
    CronJobOriginStore origins(*defaults);
    const BackendID backend{QStringLiteral("managed.local.bot")};
    defaults->set(QStringLiteral("hermes.launch.bot"), QByteArray("nope"));
    // The record itself is a valid object, but the entry for the job "bad" is a number. This makes
    // the failure one of a single entry and not of the whole record.
    defaults->set(CronJobOriginStore::keyPrefix + backend.rawValue, QByteArray(R"({"origins":{"bad":7}})"));
    // Catches std::exception, wider than launchError above, because the two stores may throw
    // different types. The text comes from describeError, the same function that the other tests
    // use for sentences.
    const auto failure = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const std::exception &error) {
            return describeError(error);
        }
        return QStringLiteral("(none)");
    };
    struct Case
    {
        const char *name;
        QString text;
        const char *sentence;
    };
    // The calls run while the array is built, and a braced list is evaluated from first to last.
    // The second row therefore still sees the bad entry, before the third row replaces the record
    // with an array.
    const Case cases[] = {
        {"launch record", failure([&] { launches.save(QStringLiteral("/py"), QStringLiteral("/home"), QStringLiteral("bot")); }),
         "Nemba could not read or save how to launch this Hermes bot."},
        {"origin entry", failure([&] { origins.record(QStringLiteral("s1"), QStringLiteral("bad"), backend); }),
         "Nemba could not read which chat this routine came from."},
        {"origin record",
         failure([&] {
             // An array where an object is expected makes the whole record unreadable, so even a
             // job it does not mention cannot be recorded.
             defaults->set(CronJobOriginStore::keyPrefix + backend.rawValue, QByteArray("[1]"));
             origins.record(QStringLiteral("s1"), QStringLiteral("job"), backend);
         }),
         "Nemba could not read or save which chats this bot's routines came from."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, QString::fromUtf8(c.sentence)) << c.name;
}

TEST(HermesLaunchTarget, ChecksTheInterpreterThenTheHome)
{
    QTemporaryDir folder;
    const QString plainFile = folder.filePath(QStringLiteral("file"));
    // The temporary QFile creates an empty file and closes it at the end of the statement. The
    // file has no execute permission.
    QFile(plainFile).open(QIODevice::WriteOnly);
    const QString interpreter = QStringLiteral(NEMBA_FAKE_HERMES);
    const QString ran = QStringLiteral("Enter a Hermes Python interpreter Nemba can run.");
    const QString found = QStringLiteral("Enter a Hermes home Nemba can find.");

    // Both arguments are bad here, and the interpreter's sentence wins, which shows the order of
    // the checks.
    EXPECT_EQ(launchError([&] { (void)hermesLaunchTarget({}, plainFile, plainFile); }), ran);
    // A folder usually carries execute permission too, so this row makes sure that permission
    // alone is not enough.
    EXPECT_EQ(launchError([&] { (void)hermesLaunchTarget({}, folder.path(), folder.path()); }), ran);
    // With a good interpreter the home is checked: a plain file is refused like a path that does
    // not exist.
    EXPECT_EQ(launchError([&] { (void)hermesLaunchTarget({}, interpreter, plainFile); }), found);
    EXPECT_EQ(launchError([&] { (void)hermesLaunchTarget({}, interpreter, folder.filePath(QStringLiteral("none"))); }),
              found);
}

TEST(HermesLaunchTarget, StartsTheGatewayWithOnlyTheListedVariables)
{
    QTemporaryDir home;
    QFile scenario(QDir(home.path()).filePath(QStringLiteral("fake-hermes.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    // The line comes once the fake has logged how it was started.
    const QJsonArray start{QJsonObject{{QStringLiteral("line"), QStringLiteral("started")}}};
    scenario.write(QJsonDocument(QJsonObject{{QStringLiteral("start"), start}}).toJson());
    // Closed before the launch, so the whole scenario has reached the disk when the fake reads it.
    scenario.close();

    // What the application itself runs with: its own secrets and Python settings too.
    QMap<QString, QString> environment = BackendSpawnCarrier::applicationEnvironment();
    environment.insert(QStringLiteral("NEMBA_CANARY"), QStringLiteral("leaked"));
    environment.insert(QStringLiteral("PYTHONPATH"), QStringLiteral("/elsewhere"));
    // A list the user already has must be extended and not replaced; the log is checked below for
    // "notes,nemba-agent-backend".
    environment.insert(QStringLiteral("HERMES_TUI_SKILLS"), QStringLiteral("notes"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));

    // Building the target also writes the skill file into the home, before any process starts, as
    // the next check shows.
    const BackendProcessTarget target = hermesLaunchTarget(environment, QStringLiteral(NEMBA_FAKE_HERMES), home.path());
    EXPECT_TRUE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("skills/nemba-agent-backend/SKILL.md"))));
    // The child gets the filtered base plus what the target adds, not the full map above. The
    // second argument names the variables whose value must be a directory.
    const auto carrier = BackendSpawnCarrier::create(target, {QStringLiteral("HERMES_HOME")},
                                                     BackendSpawnCarrier::childBaseEnvironment(environment));
    const Channel<QByteArray> output = carrier->start();
    // Waiting for the first line is what makes the log complete. Reading the file straight after
    // start() could find it missing or half written.
    const std::optional<QByteArray> first = runSync(output.next());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains("started"));
    QFile file(QDir(home.path()).filePath(QStringLiteral("fake-hermes.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList log = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Shut down before the checks, so a failing one does not leave the child running.
    runSync(carrier->shutdown());

    EXPECT_EQ(log.filter(QStringLiteral("argument: ")),
              (QStringList{QStringLiteral("argument: -m"), QStringLiteral("argument: tui_gateway.entry")}));
    // This interpreter has no gateway sources beside it, so the process starts in the user's home
    // directory.
    EXPECT_TRUE(log.contains(QStringLiteral("directory: ") + QDir::homePath()));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_HOME=") + home.path()));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: HERMES_TUI_SKILLS=notes,nemba-agent-backend")));
    EXPECT_TRUE(log.contains(QStringLiteral("environment: LANG=C.UTF-8")));
    // The permitted names are the base list plus the two that the target adds. Checking each
    // logged name against it catches a leak of a variable that nobody thought to name here.
    QStringList allowed = BackendSpawnCarrier::childBaseVariables();
    allowed << QStringLiteral("HERMES_HOME") << QStringLiteral("HERMES_TUI_SKILLS");
    for (const QString &line : log.filter(QStringLiteral("environment: "))) {
        // The prefix "environment: " is 13 characters long, and section() takes what stands before
        // the first "=": "environment: LANG=C.UTF-8" gives "LANG".
        const QString name = line.sliced(13).section(u'=', 0, 0);
        // The system may add a few of its own to any process (the loader's PWD, say).
        EXPECT_TRUE(allowed.contains(name) || name == QLatin1String("PWD")) << line.toStdString();
    }
    // filter() matches anywhere in a line, so this also catches the name inside another variable's
    // value.
    EXPECT_TRUE(log.filter(QStringLiteral("NEMBA_CANARY")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("PYTHONPATH")).isEmpty());
}

// When the interpreter sits in a venv inside a source checkout, the gateway must be loaded from
// that checkout. The two folder layouts differ only in the tui_gateway folder, so that folder is
// what decides.
TEST(HermesLaunchTarget, RunsASourceCheckoutsGatewayFromTheCheckout)
{
    QTemporaryDir folder;
    QTemporaryDir home;
    const QDir root(folder.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("checkout/venv/bin")) && root.mkpath(QStringLiteral("plain/venv/bin")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("checkout/tui_gateway")));
    const QString checkout = root.filePath(QStringLiteral("checkout"));
    struct Case
    {
        const char *name;
        QString interpreter;
        std::optional<QString> sourceRoot;
    };
    // For checkout/venv/bin/python the root is the folder that holds venv, accepted because
    // tui_gateway lies beside it.
    const QList<Case> cases{
        {"a checkout's own venv", root.filePath(QStringLiteral("checkout/venv/bin/python")), checkout},
        {"a venv beside no gateway sources", root.filePath(QStringLiteral("plain/venv/bin/python")), std::nullopt},
    };
    for (const Case &c : cases) {
        // QFile::copy keeps the permissions, so the copy can be run and passes the interpreter
        // check. A link could lead back to the fake's own folder instead.
        ASSERT_TRUE(QFile::copy(QStringLiteral(NEMBA_FAKE_HERMES), c.interpreter)) << c.name;
        EXPECT_EQ(hermesSourceRoot(c.interpreter), c.sourceRoot) << c.name;
        const BackendProcessTarget target = hermesLaunchTarget({}, c.interpreter, home.path());
        EXPECT_EQ(target.environment.value(QStringLiteral("HERMES_HOME")), home.path()) << c.name;
        if (c.sourceRoot) {
            EXPECT_EQ(target.environment.value(QStringLiteral("PYTHONPATH")), *c.sourceRoot) << c.name;
            EXPECT_EQ(target.environment.value(QStringLiteral("HERMES_PYTHON_SRC_ROOT")), *c.sourceRoot) << c.name;
            EXPECT_EQ(target.workingDirectory, *c.sourceRoot) << c.name;
            // PYTHONPATH is missing from this set because the target gives it a value of its own;
            // PYTHONHOME is unset in both layouts.
            EXPECT_EQ(target.unsetEnvironment, QSet<QString>{QStringLiteral("PYTHONHOME")}) << c.name;
        } else {
            EXPECT_FALSE(target.environment.contains(QStringLiteral("PYTHONPATH"))) << c.name;
            EXPECT_FALSE(target.environment.contains(QStringLiteral("HERMES_PYTHON_SRC_ROOT"))) << c.name;
            EXPECT_EQ(target.workingDirectory, QDir::homePath()) << c.name;
            // Without a checkout both are unset, so a Python setting inherited from the
            // application cannot change which modules the venv loads.
            EXPECT_EQ(target.unsetEnvironment, (QSet<QString>{QStringLiteral("PYTHONPATH"), QStringLiteral("PYTHONHOME")})) << c.name;
        }
        // The checkout adds PYTHONPATH and HERMES_PYTHON_SRC_ROOT to the two variables that both
        // layouts get, hence 4 against 2. A stray extra variable would fail here.
        EXPECT_EQ(target.environment.size(), c.sourceRoot ? 4 : 2) << c.name;
    }
}
