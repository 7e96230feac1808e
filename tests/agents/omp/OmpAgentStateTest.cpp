/*
 * Checks how OmpAgentState lays out an agent's folders, finds session files and keeps the session
 * index in step with them. Each test gets a fresh state folder, puts files or a raw index on disk,
 * calls reconcileIndex and compares the resulting records. Passing std::nullopt makes
 * reconcileIndex start from the saved index, while passing an index makes it start from that one.
 * Saving happens on a queue, so flushSaves has to run before a test reads or replaces the index
 * file.
 */
#include "OmpAgentState.h"
#include "OmpBackendHarness.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// A fixed clock value; it differs from the default file time in `touch`, so a record dated from
// its file can be told from one dated by the clock.
const QDateTime fixedNow = QDateTime(QDate(2025, 5, 1), QTime(9, 30, 0), Qt::UTC);

class OmpAgentStateTest : public ::testing::Test
{
protected:
    // The root "ada" does not exist yet, so ensureDirectories has to create it along with its
    // subfolders. `dir` is declared before `state` because its path is needed here.
    OmpAgentStateTest()
        : state(dir.filePath(QStringLiteral("ada")), [] { return fixedNow; })
    {
        state.ensureDirectories();
    }

    // Creates a file below the sessions folder, with any parent folders in `relative`, and returns
    // its full path for comparison with index records. The fixed modification time is what an
    // untitled record is expected to carry as its date.
    QString touch(const QString &relative, const QByteArray &text = "{}\n",
                  const QDateTime &modified = QDateTime(QDate(2025, 4, 2), QTime(8, 0, 0), Qt::UTC))
    {
        const QString path = QDir(state.sessionsFolder()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Written out first: a later flush would date the file anew.
        file.flush();
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return path;
    }

    // Puts raw bytes in place of the index, bypassing saveIndex, so that damaged content can be
    // tested. The file is closed on return, before reconcileIndex reads it.
    void writeIndex(const QByteArray &text)
    {
        QFile file(state.indexPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    [[nodiscard]] QByteArray savedIndex()
    {
        QFile file(state.indexPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    OmpAgentState state;
};

TEST_F(OmpAgentStateTest, EnsureDirectoriesMakesSessionsAndWorkspace)
{
    EXPECT_TRUE(QFileInfo(state.sessionsFolder()).isDir());
    EXPECT_TRUE(QFileInfo(state.workspaceFolder()).isDir());
    // A second call on existing folders must do nothing harmful.
    EXPECT_NO_THROW(state.ensureDirectories());

    // A plain file stands where the root should be, so no folder can be made below it and the
    // failure has to surface as an exception.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(OmpAgentState(blocker.fileName()).ensureDirectories(), std::system_error);
}

TEST_F(OmpAgentStateTest, SessionIDsComeFromTheStemAfterTheFirstUnderscore)
{
    // Just the last suffix is removed and just the first underscore splits: "x_y_z.jsonl" gives
    // "y_z" and "a_b.c.jsonl" gives "b.c". With nothing after the underscore, the whole stem is
    // the id, so "x_.jsonl" gives "x_".
    const std::pair<const char *, const char *> cases[] = {
        {"x_y.jsonl", "y"}, {"x_y_z.jsonl", "y_z"}, {"x_.jsonl", "x_"}, {"plain.jsonl", "plain"}, {"a.b_c.jsonl", "c"}, {"a_b.c.jsonl", "b.c"},
    };
    for (const auto &[file, id] : cases)
        EXPECT_EQ(OmpAgentState::sessionID(QString::fromUtf8(file)), QString::fromUtf8(id)) << file;
}

TEST_F(OmpAgentStateTest, DiscoveryFindsJsonlFilesOnlyAndSkipsHiddenOnesAndLinks)
{
    const QString a = touch(QStringLiteral("a_1.jsonl"));
    const QString nested = touch(QStringLiteral("2025/05/x_y.jsonl"));
    touch(QStringLiteral(".x_hidden.jsonl"));
    touch(QStringLiteral(".hidden/x_inside.jsonl"));
    // The suffix is compared with its case, so ".JSONL" does not count even where the file system
    // ignores case.
    touch(QStringLiteral("x_upper.JSONL"));
    touch(QStringLiteral("x_notes.txt"));
    // A link to a folder outside is not followed.
    QTemporaryDir outside;
    QFile(outside.filePath(QStringLiteral("o_far.jsonl"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside.path(), QDir(state.sessionsFolder()).filePath(QStringLiteral("elsewhere"))));

    QStringList found;
    for (const auto &file : state.sessionFiles())
        found.append(file.path);
    // Sorted here so that the test does not depend on the order of the directory walk; "2025/..."
    // sorts before "a_1.jsonl".
    found.sort();
    EXPECT_EQ(found, (QStringList{nested, a}));

    // No index is held or saved, so the records come from the files alone: id from the name, an
    // empty title, and the file's modification time as the date.
    const OmpSessionIndex index = state.reconcileIndex(std::nullopt);
    EXPECT_EQ(index.keys(), (QStringList{QStringLiteral("1"), QStringLiteral("y")}));
    EXPECT_EQ(index.value(QStringLiteral("1")),
              (OmpSessionRecord{a, QString(), QDateTime(QDate(2025, 4, 2), QTime(8, 0, 0), Qt::UTC)}));
}

TEST_F(OmpAgentStateTest, SavedIndexIsCompactWithWholeSecondDatesAndReadsBack)
{
    const QString file = touch(QStringLiteral("a_1.jsonl"));
    OmpSessionIndex index;
    // The 750 milliseconds are there to be dropped: 09:30:00.750 is saved as "09:30:00Z" and reads
    // back as 09:30:00.
    index.insert(QStringLiteral("1"),
                 OmpSessionRecord{file, QStringLiteral("Plans"), QDateTime(QDate(2025, 5, 1), QTime(9, 30, 0, 750), Qt::UTC)});
    state.saveIndex(index);
    // Waits for the queued write; without it the read below could run before the file exists.
    OmpAgentState::flushSaves();

    const OmpSessionIndex read = state.reconcileIndex(std::nullopt);
    EXPECT_EQ(savedIndex(), QByteArray(R"({"1":{"path":")") + file.toUtf8()
                                + R"(","title":"Plans","updatedAt":"2025-05-01T09:30:00Z"}})");
    ASSERT_TRUE(read.contains(QStringLiteral("1")));
    EXPECT_EQ(read.value(QStringLiteral("1")).title, QStringLiteral("Plans"));
    EXPECT_EQ(read.value(QStringLiteral("1")).updatedAt, QDateTime(QDate(2025, 5, 1), QTime(9, 30, 0), Qt::UTC));
}

TEST_F(OmpAgentStateTest, BadEntriesCostOnlyThemselvesAndComeBackFromTheirFiles)
{
    const QString one = touch(QStringLiteral("a_1.jsonl"));
    const QString two = touch(QStringLiteral("b_2.jsonl"));
    const QString three = touch(QStringLiteral("c_3.jsonl"));
    const QString gone = QDir(state.sessionsFolder()).filePath(QStringLiteral("d_4.jsonl"));
    // Entry 1 is whole apart from an unknown field, 2 has no title, 3 has an unreadable date, 4
    // points to a file that does not exist, 5 has a number as its path and 6 is null.
    writeIndex(QByteArray(R"({"1":{"path":")") + one.toUtf8() + R"(","title":"Kept","updatedAt":"2025-05-01T09:30:00Z","extra":1},)"
               + R"("2":{"path":")" + two.toUtf8() + R"(","updatedAt":"2025-05-01T09:30:00Z"},)"
               + R"("3":{"path":")" + three.toUtf8() + R"(","title":"T","updatedAt":"1 May 2025"},)"
               + R"("4":{"path":")" + gone.toUtf8() + R"(","title":"Gone","updatedAt":"2025-05-01T09:30:00Z"},)"
               + R"("5":{"path":7,"title":"T","updatedAt":"2025-05-01T09:30:00Z"},"6":null})");

    const OmpSessionIndex index = state.reconcileIndex(std::nullopt);
    // Entry 3 loses its saved title "T" because its record is rebuilt from the file. Entries 4, 5
    // and 6 have no file to come back from and disappear.
    EXPECT_EQ(index.keys(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(index.value(QStringLiteral("1")).title, QStringLiteral("Kept"));
    EXPECT_EQ(index.value(QStringLiteral("2")).title, QString());
    EXPECT_EQ(index.value(QStringLiteral("3")).title, QString());

    // An index already held is not checked against the disk.
    OmpSessionIndex held{{QStringLiteral("4"), OmpSessionRecord{gone, QStringLiteral("Gone"), fixedNow}}};
    EXPECT_TRUE(state.reconcileIndex(held).contains(QStringLiteral("4")));
}

TEST_F(OmpAgentStateTest, AFileKnownByPathOrAnIdKnownByAnotherPathIsNotAddedAgain)
{
    const QString file = touch(QStringLiteral("a_1.jsonl"));
    touch(QStringLiteral("z_2.jsonl"));
    // a_1.jsonl would get the id "1", but its path is already held under "other". z_2.jsonl would
    // get the id "2", which is taken by another path. Neither may add or replace a record.
    const OmpSessionIndex held{{QStringLiteral("other"), OmpSessionRecord{file, QStringLiteral("T"), fixedNow}},
                               {QStringLiteral("2"), OmpSessionRecord{QStringLiteral("/elsewhere.jsonl"), QString(), fixedNow}}};
    const OmpSessionIndex index = state.reconcileIndex(held);
    EXPECT_EQ(index, held);
}

TEST_F(OmpAgentStateTest, AnIndexThatIsNoObjectIsKeptAsideAndRebuilt)
{
    touch(QStringLiteral("a_1.jsonl"));
    // The second text is valid JSON but an array, which must be treated like text that does not
    // parse.
    for (const QByteArray &damaged : {QByteArray("not json"), QByteArray(R"([{"path":"x"}])")}) {
        writeIndex(damaged);
        LogCapture log;
        const OmpSessionIndex index = state.reconcileIndex(std::nullopt);
        EXPECT_EQ(index.keys(), QStringList{QStringLiteral("1")});
        // The damaged file has been moved away by now, and reconcileIndex has not written a new
        // one itself.
        EXPECT_FALSE(QFileInfo::exists(state.indexPath()));
        state.saveIndex(index);
        // Without this wait, the queued save could land on top of the damaged text that the next
        // round writes.
        OmpAgentState::flushSaves();
    }
    // The second damaged index gets a numbered name, so the first copy is not overwritten.
    QFile first(state.indexPath() + QStringLiteral(".corrupt"));
    QFile second(state.indexPath() + QStringLiteral(".corrupt.2"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("not json"));
    EXPECT_EQ(second.readAll(), QByteArray(R"([{"path":"x"}])"));
}

TEST_F(OmpAgentStateTest, AgentFoldersRefuseIdsThatLeaveTheRoot)
{
    // Two dots are refused anywhere in the id, even in "a..b", which would not leave the root.
    for (const char *id : {"", ".", "a/b", "..", "a..b", "../x"})
        EXPECT_EQ(OmpAgentState::agentFolder(QStringLiteral("/r"), QString::fromUtf8(id)), std::nullopt) << id;
    EXPECT_EQ(OmpAgentState::agentFolder(QStringLiteral("/r"), QStringLiteral("ada")), QStringLiteral("/r/ada"));
}

} // namespace
