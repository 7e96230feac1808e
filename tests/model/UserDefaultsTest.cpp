/*
 * Checks a store of typed settings that keeps each suite in one JSON file: coding, reloading,
 * damaged files, failed saves and use from several threads. A restart is played by destroying one
 * store and building another on the same temporary folder, or by writing the file by hand before
 * the store opens it. The constructor loads the file, so a log capture has to be in place before
 * it. synchronize() saves at once and tells whether that worked; the destructor saves what is
 * still pending.
 */
#include "platform/UserDefaults.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace nemba;

namespace {

// With .json added this is also the name of the suite's file. standard() uses the same name, so
// tests that write pass a temporary folder to keep away from real settings.
const QString kSuite = QStringLiteral("com.quellbrook.nemba");

// A file that can't be opened reads as empty, just like an empty file. Where the difference
// matters, ask QFileInfo::exists() instead.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper only, not
// the test that called it. The file is closed on return, so a store opened next sees all the
// bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One value of every kind, nested ones included.
QMap<QString, DefaultsValue> everyKind()
{
    // The keys begin with a to g, so the map's order is the order expected in the file. The byte
    // array gives its length because its first byte is zero and would end a C string.
    return {
        {QStringLiteral("a.data"), QByteArray("\x00\xff", 2)},
        {QStringLiteral("b.string"), QStringLiteral("text")},
        {QStringLiteral("c.integer"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("d.real"), 2.0},
        {QStringLiteral("e.bool"), true},
        {QStringLiteral("f.list"), DefaultsValue::List{1, QStringLiteral("x")}},
        {QStringLiteral("g.map"), DefaultsValue::Map{{QStringLiteral("k"), 0.5}}},
    };
}

// Each value is an object with one key, its kind. The tag is needed: 2.0 is written as 2, and
// nothing else tells it from an integer. "AP8=" is Base64 for the two bytes 00 FF, and the largest
// 64-bit integer is written out in full, since a double would round it.
const QByteArray kEveryKindFile =
    R"({"a.data":{"data":"AP8="},"b.string":{"string":"text"},"c.integer":{"integer":9223372036854775807},)"
    R"("d.real":{"real":2},"e.bool":{"bool":true},"f.list":{"list":[{"integer":1},{"string":"x"}]},)"
    R"("g.map":{"map":{"k":{"real":0.5}}}})";

} // namespace

TEST(UserDefaults, GettersAnswerOnlyForTheStoredKind)
{
    auto defaults = UserDefaults::inMemory();
    const auto values = everyKind();
    for (const auto &[key, value] : values.asKeyValueRange())
        defaults->set(key, value);

    // Asks all seven getters for one key and writes a letter for each that answers, so a row shows
    // the refusals as well as the hit.
    const auto has = [&](const QString &key) {
        return QString::fromLatin1("%1%2%3%4%5%6%7")
            .arg(defaults->data(key) ? "D" : "-", defaults->string(key) ? "S" : "-", defaults->integer(key) ? "I" : "-",
                 defaults->number(key) ? "N" : "-", defaults->boolean(key) ? "B" : "-", defaults->list(key) ? "L" : "-",
                 defaults->map(key) ? "M" : "-");
    };
    EXPECT_EQ(has(QStringLiteral("a.data")), QStringLiteral("D------"));
    EXPECT_EQ(has(QStringLiteral("b.string")), QStringLiteral("-S-----"));
    // An integer also answers as a number, but not the other way round: the real below is 2.0, a
    // whole number, and still gives no integer.
    EXPECT_EQ(has(QStringLiteral("c.integer")), QStringLiteral("--IN---"));
    EXPECT_EQ(has(QStringLiteral("d.real")), QStringLiteral("---N---"));
    EXPECT_EQ(has(QStringLiteral("e.bool")), QStringLiteral("----B--"));
    EXPECT_EQ(has(QStringLiteral("f.list")), QStringLiteral("-----L-"));
    EXPECT_EQ(has(QStringLiteral("g.map")), QStringLiteral("------M"));
    EXPECT_EQ(has(QStringLiteral("missing")), QStringLiteral("-------"));

    EXPECT_EQ(defaults->integer(QStringLiteral("c.integer")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(defaults->keys(), everyKind().keys());
    EXPECT_TRUE(defaults->contains(QStringLiteral("e.bool")));
    defaults->remove(QStringLiteral("e.bool"));
    EXPECT_FALSE(defaults->contains(QStringLiteral("e.bool")));
    // A store in memory has no file to write, and reports success.
    EXPECT_TRUE(defaults->synchronize());
}

TEST(UserDefaults, FileTagsEveryKindAndReloadsExactly)
{
    QTemporaryDir dir;
    {
        // The inner block ends this store before the next one opens the same file, so the values
        // below can only come from disk.
        UserDefaults defaults(dir.path(), kSuite);
        const auto values = everyKind();
        for (const auto &[key, value] : values.asKeyValueRange())
            defaults.set(key, value);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(contents(dir.filePath(kSuite + QStringLiteral(".json"))), kEveryKindFile);
    }
    UserDefaults reloaded(dir.path(), kSuite);
    const auto values = everyKind();
    for (const auto &[key, value] : values.asKeyValueRange())
        EXPECT_EQ(reloaded.value(key), value) << key.toStdString();
    // The file says 2 for this key; the tag must bring it back as a real.
    EXPECT_EQ(reloaded.value(QStringLiteral("d.real"))->kind(), DefaultsValue::Kind::real);
}

TEST(UserDefaults, ExtremeNumbersSurviveARestart)
{
    // Must be declared before any store that uses it: locals are destroyed in reverse order, and a
    // store may still write to the folder in its destructor.
    QTemporaryDir dir;
    // JSON has no number for an infinity, so those two need a form of their own in the file. The
    // last finite literal is 2^53 + 1, which is rounded to 9007199254740992 as a double before it
    // is stored; the expected list holds the same rounded value.
    const QList<DefaultsValue> values{
        std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0.1, -0.0, 1e300, 9007199254740993.0,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    };
    {
        UserDefaults defaults(dir.path(), kSuite);
        defaults.set(QStringLiteral("values"), DefaultsValue::List(values));
        // Kept out of the list because NaN is unequal to itself and would spoil the comparison of
        // the lists.
        defaults.set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    } // written on destruction
    UserDefaults reloaded(dir.path(), kSuite);
    EXPECT_EQ(reloaded.list(QStringLiteral("values")), values);
    // The default of 0 makes a lost key fail the check too.
    EXPECT_TRUE(std::isnan(reloaded.number(QStringLiteral("nan")).value_or(0)));
}

TEST(UserDefaults, ChangesAreSignalledAfterTheyAreMade)
{
    auto defaults = UserDefaults::inMemory();
    QStringList seen;
    // Connected without a receiver object, so the slot runs directly in the thread that emits, and
    // the list can be read without an event loop.
    QObject::connect(defaults.get(), &UserDefaults::changed, [&](const QString &key) {
        // No lock is held: reading back from the slot works and sees the change.
        seen.append(key + QLatin1Char('=') + defaults->string(key).value_or(QStringLiteral("<none>")));
    });
    defaults->set(QStringLiteral("k"), QStringLiteral("v"));
    defaults->set(QStringLiteral("k"), QStringLiteral("v")); // unchanged
    defaults->remove(QStringLiteral("k"));
    defaults->remove(QStringLiteral("k")); // already gone
    EXPECT_EQ(seen, (QStringList{QStringLiteral("k=v"), QStringLiteral("k=<none>")}));
}

TEST(UserDefaults, AFileThatIsNoObjectIsKeptAsideAndTheSuiteStartsEmpty)
{
    // Broken JSON, sound JSON whose root is a list, and an empty file are treated alike: the root
    // has to be an object.
    const QByteArray damaged[] = {"{not json", "[1,2]", ""};
    for (const QByteArray &bytes : damaged) {
        QTemporaryDir dir;
        const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
        writeFile(path, bytes);
        // The first name is taken beforehand, so the new copy must move on to ".corrupt.2" and
        // leave the older one alone.
        writeFile(path + QStringLiteral(".corrupt"), "older damage");

        test::LogCapture log;
        UserDefaults defaults(dir.path(), kSuite);
        EXPECT_TRUE(defaults.keys().isEmpty()) << bytes.toStdString();
        EXPECT_EQ(contents(path + QStringLiteral(".corrupt")), QByteArray("older damage"));
        EXPECT_EQ(contents(path + QStringLiteral(".corrupt.2")), bytes);
        EXPECT_FALSE(log.lines().isEmpty());

        // After the damage the suite is usable at once: a save creates a fresh file and doesn't
        // touch the copy.
        defaults.set(QStringLiteral("k"), 1);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(contents(path), QByteArray(R"({"k":{"integer":1}})"));
        EXPECT_EQ(contents(path + QStringLiteral(".corrupt.2")), bytes);
    }
}

// Reading a file of hundreds of megabytes would hold start-up for a minute:
// it is kept aside whole, unread, and the person can be told.
TEST(UserDefaults, AFileTooLargeToReadIsKeptAsideWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
    // Well-formed JSON, so size is the only reason to refuse it. The text alone reaches the limit,
    // and the 19 bytes around it take the file over.
    const QByteArray huge = R"({"k":{"string":")" + QByteArray(largestStoredFileSize, 'x') + R"("}})";
    writeFile(path, huge);
    test::LogCapture log;
    UserDefaults defaults(dir.path(), kSuite);
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".corrupt")).size(), huge.size());
    EXPECT_FALSE(log.lines().isEmpty());
    // The list is static and shared by the whole test process, so other tests may have added to
    // it. Hence only the last entry is looked at, and only once the list is known not to be empty.
    ASSERT_FALSE(UserDefaults::setAsideThisRun().isEmpty());
    EXPECT_EQ(UserDefaults::setAsideThisRun().constLast().keptAs, kSuite + QStringLiteral(".json.corrupt"));
    EXPECT_TRUE(UserDefaults::setAsideThisRun().constLast().tooLarge);
}

// A save killed halfway leaves its temporary beside the suite; the next start
// removes it, and nothing else of the folder.
TEST(UserDefaults, TheTemporaryOfASaveThatDidNotFinishIsRemoved)
{
    QTemporaryDir dir;
    const QString suite = kSuite + QStringLiteral(".json");
    // Near misses that must stay: the suite, a damaged copy, endings of five and seven characters,
    // and another suite's temporary. Only the suite's file name with a dot and six characters, the
    // length QTemporaryFile fills in by default, is removed.
    const QStringList kept{suite, suite + QStringLiteral(".corrupt"), suite + QStringLiteral(".ab12C"),
                           suite + QStringLiteral(".ab12Cd7"), QStringLiteral("other.json.ab12Cd")};
    // "{}" is a valid empty suite, so the suite file itself isn't set aside and the listing shows
    // the clean-up alone.
    for (const QString &name : kept + QStringList{suite + QStringLiteral(".ab12Cd")})
        writeFile(dir.filePath(name), "{}");
    test::LogCapture log;
    UserDefaults defaults(dir.path(), kSuite);
    QStringList left = QDir(dir.path()).entryList(QDir::Files);
    left.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST(UserDefaults, OnlyTheNewestDamagedCopiesAreKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
    // Each round is a launch that finds new damage. The copies are named .corrupt, then .corrupt.2
    // up to .corrupt.5.
    for (int launch = 1; launch <= 5; ++launch) {
        writeFile(path, "damaged " + QByteArray::number(launch));
        test::LogCapture log;
        UserDefaults defaults(dir.path(), kSuite);
    }
    const QStringList kept = QDir(dir.path()).entryList({kSuite + QStringLiteral(".json.corrupt*")}, QDir::Files);
    EXPECT_EQ(kept.size(), UserDefaults::keptDamagedCopies);
    // Numbers go on rising after older copies are deleted: launch 5 gets 5 although lower numbers
    // are free by then. If freed numbers were used again, a higher number would no longer mean a
    // newer copy.
    EXPECT_EQ(contents(path + QStringLiteral(".corrupt.5")), QByteArray("damaged 5"));
    EXPECT_EQ(contents(path + QStringLiteral(".corrupt.3")), QByteArray("damaged 3"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".corrupt.2")));
}

TEST(UserDefaults, AnUndecodableValueIsWrittenBackUnchangedAndHidesNothingElse)
{
    // In order: no tagged object at all, an unknown kind, two kinds at once, a value of the wrong
    // type, bad Base64, and a list with one bad element, which makes the whole list undecodable.
    const QByteArray undecodable[] = {
        R"("bare")",
        R"({"colour":"red"})", // a kind from a newer release
        R"({"string":"a","integer":1})",
        R"({"integer":"1"})",
        R"({"data":"not base64!"})",
        R"({"list":[{"string":"a"},{"integer":true}]})",
    };
    for (const QByteArray &bad : undecodable) {
        QTemporaryDir dir;
        const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
        // The bad value stands between two good ones, so loading must go on past it.
        writeFile(path, R"({"bots":{"list":[{"string":"a"}]},"new":)" + bad + R"(,"paired":{"integer":2}})");

        {
            test::LogCapture log;
            UserDefaults defaults(dir.path(), kSuite);
            EXPECT_EQ(defaults.keys(), (QStringList{QStringLiteral("bots"), QStringLiteral("paired")})) << bad.toStdString();
            EXPECT_FALSE(defaults.contains(QStringLiteral("new")));
            EXPECT_FALSE(defaults.value(QStringLiteral("new")));
            EXPECT_FALSE(log.lines().isEmpty());
            // Changing another key forces a save. Without it the file would still hold the text
            // written above and prove nothing about writing back.
            defaults.set(QStringLiteral("paired"), 3);
            EXPECT_TRUE(defaults.synchronize());
        }
        // One bad value is no reason to set the file aside; that is for a file whose root can't be
        // used.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".corrupt")));
        const QJsonObject written = QJsonDocument::fromJson(contents(path)).object();
        // A QJsonDocument holds a list or an object at its root, and the first bad value is a bare
        // string, so it is wrapped in a list to be parsed. The comparison is by JSON value, not by
        // bytes.
        EXPECT_EQ(written.value(QStringLiteral("new")), QJsonDocument::fromJson("[" + bad + "]").array().first());

        // After a restart every other key is still there.
        test::LogCapture log;
        UserDefaults restarted(dir.path(), kSuite);
        EXPECT_EQ(restarted.list(QStringLiteral("bots")), (DefaultsValue::List{QStringLiteral("a")}));
        EXPECT_EQ(restarted.integer(QStringLiteral("paired")), 3);

        // Setting the key replaces the kept value; removing it drops it.
        restarted.set(QStringLiteral("new"), true);
        EXPECT_EQ(restarted.boolean(QStringLiteral("new")), true);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
    writeFile(path, R"({"new":{"colour":"red"}})");
    test::LogCapture log;
    UserDefaults defaults(dir.path(), kSuite);
    // contains() answers false for such a key, yet remove() must still act on the kept value and
    // have the change saved, or it would return with each save.
    defaults.remove(QStringLiteral("new"));
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(contents(path), QByteArray("{}"));
}

TEST(UserDefaults, UnreadableFileIsNeverOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kSuite + QStringLiteral(".json"));
    // A folder stands where the file should be. This differs from damage: what is there couldn't
    // be read, so it is unknown and must not be replaced.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside"))); // cannot be read as a file

    test::LogCapture log;
    UserDefaults defaults(dir.path(), kSuite);
    defaults.set(QStringLiteral("k"), true);
    EXPECT_EQ(defaults.boolean(QStringLiteral("k")), true); // still works in memory
    // Saving is refused, and the caller learns it from the result. The folder inside is checked
    // next, since replacing the path would have lost it.
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/inside")));
    EXPECT_FALSE(log.lines().isEmpty());
}

TEST(UserDefaults, FailedWriteIsLoggedAndRetried)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("config"));
    // A plain file under the folder's name makes creating the folder fail whatever rights the
    // tests run with, which taking away permissions wouldn't do for an administrator.
    writeFile(folder, "a file where the folder should be");

    test::LogCapture log;
    UserDefaults defaults(folder, kSuite);
    defaults.set(QStringLiteral("k"), 1);
    EXPECT_FALSE(defaults.synchronize());
    const QStringList lines = log.lines();
    // Stops the test here if nothing was logged, because last() must not be called on an empty
    // list.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("com.quellbrook.nemba.defaults: defaults suite com.quellbrook.nemba not saved")))
        << lines.last().toStdString();

    // With the obstacle gone, synchronize() alone must create the folder and save. No new set()
    // comes first, so this shows that the failed change stayed pending.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(contents(folder + QLatin1Char('/') + kSuite + QStringLiteral(".json")), QByteArray(R"({"k":{"integer":1}})"));
}

TEST(UserDefaults, ConcurrentWritersLoseNothing)
{
    QTemporaryDir dir;
    {
        UserDefaults defaults(dir.path(), kSuite);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads run. Each
            // thread writes keys of its own, so 4 × 100 writes must leave exactly 400 keys.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i)
                    defaults.set(QStringLiteral("t%1.k%2").arg(t).arg(i), i);
            });
        }
        // All threads must be joined before the block ends, since the store is destroyed there
        // while they hold a reference to it.
        for (auto &thread : threads)
            thread.join();
    }
    UserDefaults reloaded(dir.path(), kSuite);
    EXPECT_EQ(reloaded.keys().size(), 400);
    EXPECT_EQ(reloaded.integer(QStringLiteral("t3.k99")), 99);
}

TEST(UserDefaults, SuitesAreSharedPerNameAndNamesAreChecked)
{
    QStandardPaths::setTestModeEnabled(true); // keeps the real config folder out of it
    const QString name = QStringLiteral("com.quellbrook.nemba.test-suite");
    // Four threads ask for a suite by the same name at once and must get the same object. Each
    // writes only its own slot, and the slots are read after the joins, so the array needs no
    // lock.
    UserDefaults *seen[4] = {};
    std::vector<std::thread> threads;
    for (auto &slot : seen)
        threads.emplace_back([&slot, &name] { slot = &UserDefaults::suite(name); });
    for (auto &thread : threads)
        thread.join();
    for (UserDefaults *suite : seen)
        EXPECT_EQ(suite, &UserDefaults::suite(name));
    EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::suite(QStringLiteral("com.quellbrook.nemba")));
    EXPECT_NE(&UserDefaults::standard(), seen[0]);
    EXPECT_EQ(seen[0]->filePath(), UserDefaults::defaultFolder() + QStringLiteral("/") + name + QStringLiteral(".json"));
    EXPECT_TRUE(UserDefaults::defaultFolder().endsWith(QStringLiteral("/com.quellbrook.nemba")));

    QTemporaryDir dir;
    // The name becomes part of a file path, so a separator or two dots in a row could lead out of
    // the folder. "a..b" is refused as well, though it would be a plain file name. The shared
    // lookup and the constructor must both check.
    for (const QString &bad : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("a..b")}) {
        EXPECT_THROW((void)UserDefaults::suite(bad), std::invalid_argument) << bad.toStdString();
        EXPECT_THROW((void)UserDefaults(dir.path(), bad), std::invalid_argument) << bad.toStdString();
    }
}
