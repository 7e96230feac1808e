/*
 * Tests the store that keeps each chat's threads in a JSON file of its own, working on real files
 * in a temporary folder. Saves and deletions are queued, so a test calls flush() before it looks
 * at the folder. Results are often read through a second store on the same folder, which shows
 * what reached the disk and not what the first one remembers. Damaged or unreadable files are
 * planted as raw bytes or as a folder. The last two tests form a pair: one runs the other in a
 * child process and kills it while it saves.
 */
#include "DelegationStore.h"
#include "DelegationTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace nemba {
namespace {

using namespace nemba::test;

// Shared by both halves of the kill test: the parent sets it to the folder to write in, and the
// child takes its absence as the sign that it was not started by the parent.
const char *const saveLoopVariable = "NEMBA_DELEGATION_SAVE_LOOP_FOLDER";

// The start time goes on the thread's single turn, because that is what load() sorts by.
DelegationThread threadAt(const QString &id, const QString &chatID, qint64 startedAt)
{
    DelegationTurn turn = turnWith(id + QStringLiteral("-turn"));
    turn.startedAt = at(startedAt);
    return threadWith(id, chatID, {turn});
}

QStringList delegationStoreIds(const QList<DelegationThread> &threads)
{
    QStringList result;
    for (const DelegationThread &thread : threads)
        result.append(thread.id);
    return result;
}

// A failed ASSERT here leaves only this helper, not the calling test, which carries on with the
// failure recorded. The file is closed, and so written out, when the function returns.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DelegationStoreTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is written to a path
    // that was never created.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    [[nodiscard]] QString path(const QString &name) const { return folder.filePath(name); }
    // What another run of the application would find.
    [[nodiscard]] QList<DelegationThread> loadAfresh(bool *incomplete = nullptr) const
    {
        // A new store has no memory of earlier operations. Callers flush their own store first, or
        // this one may miss what is still queued there. This store is flushed too, before its flag
        // is read and it goes out of scope.
        DelegationStore store(folder.path());
        QList<DelegationThread> threads = store.load();
        store.flush();
        if (incomplete)
            *incomplete = store.loadWasIncomplete();
        return threads;
    }

    QTemporaryDir folder;
};

TEST_F(DelegationStoreTest, FileNamesAndTheFilesLoadReads)
{
    DelegationStore store(folder.path());
    EXPECT_EQ(DelegationStore::fileName(QStringLiteral("a/b")), QStringLiteral("a_b.json"));
    EXPECT_EQ(DelegationStore::fileName(QStringLiteral("plain")), QStringLiteral("plain.json"));
    store.save({threadAt(QStringLiteral("T1"), QStringLiteral("a/b"), 1)}, QStringLiteral("a/b"));
    store.flush();
    ASSERT_TRUE(QFile::exists(path(QStringLiteral("a_b.json"))));

    // The copies hold valid threads, so reading one of them would show up as a second T1. None
    // ends in exactly ".json": the match is on case and on the end of the name.
    const QByteArray valid = readBytes(path(QStringLiteral("a_b.json")));
    for (const char *name : {"x.JSON", "x.json.bak", "notes.txt"})
        writeBytes(path(QString::fromUtf8(name)), valid);
    // Starts as the opposite of what is expected, so the check below cannot pass on an untouched
    // flag.
    bool incomplete = true;
    EXPECT_EQ(delegationStoreIds(loadAfresh(&incomplete)), QStringList{QStringLiteral("T1")});
    EXPECT_FALSE(incomplete);
}

TEST_F(DelegationStoreTest, EmptyOrMissingFolder)
{
    DelegationStore empty(folder.path());
    EXPECT_TRUE(empty.load().isEmpty());
    EXPECT_FALSE(empty.loadWasIncomplete());

    // Neither level of this path exists yet. The folder is looked for before load() is called, so
    // it must be the constructor that creates both.
    DelegationStore created(folder.filePath(QStringLiteral("new/Delegations")));
    EXPECT_TRUE(QDir(created.directory()).exists());
    EXPECT_TRUE(created.load().isEmpty());
}

TEST_F(DelegationStoreTest, ThreadsOfAllFilesInterleaveByTheirLastTurnsStart)
{
    DelegationStore store(folder.path());
    // This thread's first turn starts at 0 and its last at 40. Sorted by the first it would tie
    // with b0; by the last it comes after a3 at 30.
    DelegationThread late = threadAt(QStringLiteral("late"), QStringLiteral("one"), 0);
    DelegationTurn last = turnWith(QStringLiteral("late-2"));
    last.startedAt = at(40);
    late.turns.append(last);
    store.save({threadAt(QStringLiteral("a1"), QStringLiteral("one"), 10), threadAt(QStringLiteral("a3"), QStringLiteral("one"), 30), late},
               QStringLiteral("one"));
    // Saved in descending order on purpose, so the expected b0, a1, b2, a3, late needs sorting
    // within a file as well as between files.
    store.save({threadAt(QStringLiteral("b2"), QStringLiteral("two"), 20), threadAt(QStringLiteral("b0"), QStringLiteral("two"), 0)},
               QStringLiteral("two"));
    store.flush();
    EXPECT_EQ(delegationStoreIds(loadAfresh()), (QStringList{QStringLiteral("b0"), QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("a3"),
                                              QStringLiteral("late")}));
}

// Three pairs of opposing operations are queued before a single flush. Saving an empty list counts
// as a removal, so "emptied" must leave no file, just like the chat that was deleted.
TEST_F(DelegationStoreTest, TheLastOperationQueuedForAChatDecides)
{
    DelegationStore store(folder.path());
    store.save({threadAt(QStringLiteral("T1"), QStringLiteral("saved-then-deleted"), 1)}, QStringLiteral("saved-then-deleted"));
    store.deleteChat(QStringLiteral("saved-then-deleted"));
    store.deleteChat(QStringLiteral("deleted-then-saved"));
    store.save({threadAt(QStringLiteral("T2"), QStringLiteral("deleted-then-saved"), 2)}, QStringLiteral("deleted-then-saved"));
    store.save({threadAt(QStringLiteral("T3"), QStringLiteral("emptied"), 3)}, QStringLiteral("emptied"));
    store.save({}, QStringLiteral("emptied"));
    store.flush();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("saved-then-deleted.json"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("emptied.json"))));
    EXPECT_EQ(delegationStoreIds(loadAfresh()), QStringList{QStringLiteral("T2")});
}

TEST_F(DelegationStoreTest, LoadAfterDeleteLeavesTheChatOutUntilItIsSavedAgain)
{
    // A separate store puts both chats on disk first, so the store under test deletes a file it
    // did not write.
    DelegationStore writer(folder.path());
    writer.save({threadAt(QStringLiteral("T1"), QStringLiteral("c"), 1)}, QStringLiteral("c"));
    writer.save({threadAt(QStringLiteral("T2"), QStringLiteral("d"), 2)}, QStringLiteral("d"));
    writer.flush();

    DelegationStore store(folder.path());
    store.deleteChat(QStringLiteral("c"));
    // Whether or not the removal ran yet, the chat's threads are gone.
    EXPECT_EQ(delegationStoreIds(store.load()), QStringList{QStringLiteral("T2")});
    // A new save lifts the deletion. T3 starts at 3 and so follows T2, and T1 must not come back
    // with it.
    store.save({threadAt(QStringLiteral("T3"), QStringLiteral("c"), 3)}, QStringLiteral("c"));
    store.flush();
    EXPECT_EQ(delegationStoreIds(store.load()), (QStringList{QStringLiteral("T2"), QStringLiteral("T3")}));
}

TEST_F(DelegationStoreTest, ADamagedFileIsMovedAsideAndTheOthersLoad)
{
    DelegationStore writer(folder.path());
    writer.save({threadAt(QStringLiteral("T1"), QStringLiteral("good"), 1)}, QStringLiteral("good"));
    writer.flush();
    // Two kinds of damage: this text is well-formed JSON with a start time that is no date, while
    // the next file breaks off in the middle of an array. Both must be set aside.
    const QByteArray damaged = R"([{"id": "X", "conversationID": "bad", "turns": [{"startedAt": "yesterday"}]}])";
    writeBytes(path(QStringLiteral("bad.json")), damaged);
    writeBytes(path(QStringLiteral("truncated.json")), R"([{"id": "Y", "turns": [)");

    DelegationStore store(folder.path());
    EXPECT_EQ(delegationStoreIds(store.load()), QStringList{QStringLiteral("T1")});
    EXPECT_FALSE(store.loadWasIncomplete()) << "every file was read or set aside";
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("bad.json"))));
    EXPECT_EQ(readBytes(path(QStringLiteral("bad.json.corrupt.1"))), damaged);
    // Sorted because the order in which files are moved aside is not part of what is tested.
    QStringList kept = store.movedAsidePaths();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{path(QStringLiteral("bad.json.corrupt.1")), path(QStringLiteral("truncated.json.corrupt.1"))}));
    ASSERT_EQ(store.setAsideNow().size(), 2);

    // The mend: a new thread for the damaged chat is saved beside the kept bytes.
    store.save({threadAt(QStringLiteral("T2"), QStringLiteral("bad"), 2)}, QStringLiteral("bad"));
    store.flush();
    EXPECT_EQ(readBytes(path(QStringLiteral("bad.json.corrupt.1"))), damaged);
    bool incomplete = false;
    EXPECT_EQ(delegationStoreIds(loadAfresh(&incomplete)), (QStringList{QStringLiteral("T1"), QStringLiteral("T2")}));
    EXPECT_FALSE(incomplete) << "a file set aside earlier holds nothing back";

    // Damaged again: the earlier copy is never overwritten.
    writeBytes(path(QStringLiteral("bad.json")), "not json");
    (void)loadAfresh();
    EXPECT_EQ(readBytes(path(QStringLiteral("bad.json.corrupt.1"))), damaged);
    // The number goes up to the next free one, so both damaged versions remain on disk.
    EXPECT_EQ(readBytes(path(QStringLiteral("bad.json.corrupt.2"))), QByteArray("not json"));
}

TEST_F(DelegationStoreTest, AFileTooLargeToReadIsSetAsideWhole)
{
    DelegationStore writer(folder.path());
    DelegationThread thread = threadAt(QStringLiteral("T1"), QStringLiteral("huge"), 1);
    thread.backendName = QStringLiteral("PLACEHOLDER");
    writer.save({thread}, QStringLiteral("huge"));
    writer.flush();
    // The filler alone is as long as the limit, so the JSON around it pushes the file over. The
    // result is still well-formed, which leaves size as the reason for setting it aside.
    const QByteArray huge = readBytes(path(QStringLiteral("huge.json")))
                                .replace("PLACEHOLDER", QByteArray(largestStoredFileSize, 'x'));
    writeBytes(path(QStringLiteral("huge.json")), huge);

    DelegationStore store(folder.path());
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("huge.json"))));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("huge.json.corrupt.1"))).size(), huge.size());
    ASSERT_EQ(store.setAsideNow().size(), 1);
    // keptAs is the bare file name, whereas movedAsidePaths() gives full paths.
    EXPECT_EQ(store.setAsideNow().constFirst().keptAs, QStringLiteral("huge.json.corrupt.1"));
}

TEST_F(DelegationStoreTest, AFileThatCannotBeReadIsNeverReplacedOrRemovedBySaves)
{
    // A folder under a file's name cannot be read as a file, even by root.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("stuck.json")));
    DelegationStore store(folder.path());
    EXPECT_TRUE(store.load().isEmpty());
    // Unlike a damaged file, this one stays where it is, so the load has to report that something
    // is missing from its result.
    EXPECT_TRUE(store.loadWasIncomplete());
    // An empty save would normally remove the file and a full one replace it. Neither may touch an
    // entry whose contents the store could not read, since that could destroy threads nobody has
    // seen.
    store.save({}, QStringLiteral("stuck"));
    store.save({threadAt(QStringLiteral("T1"), QStringLiteral("stuck"), 1)}, QStringLiteral("stuck"));
    store.save({}, QStringLiteral("stuck"));
    store.flush();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("stuck.json"))).isDir());

    store.deleteChat(QStringLiteral("stuck"));
    store.flush();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("stuck.json")))) << "the chat purge removes it";
    // Once the obstacle is deleted the chat is no longer held back, and saving works as usual.
    store.save({threadAt(QStringLiteral("T2"), QStringLiteral("stuck"), 2)}, QStringLiteral("stuck"));
    store.flush();
    EXPECT_EQ(delegationStoreIds(loadAfresh()), QStringList{QStringLiteral("T2")});
}

// A file holding many turns, so that a write takes long enough to be cut off.
QList<DelegationThread> bulkyThreads(int generation)
{
    DelegationThread thread = threadAt(QStringLiteral("bulky"), QStringLiteral("loop"), 0);
    // The generation travels in the name, so the parent can tell which save it finds after the
    // kill.
    thread.backendName = QString::number(generation);
    // Adds 400 turns to the one threadAt() made, which gives the 401 the parent expects, with 500
    // characters of answer in each added turn.
    for (int i = 0; i < 400; ++i) {
        DelegationTurn turn = turnWith(QString::number(i), {DelegationTurnItem::answer(textItem(QStringLiteral("a"), QString(500, QLatin1Char('x'))))});
        turn.startedAt = at(i);
        thread.turns.append(turn);
    }
    return {thread};
}

// Runs only as the child of SurvivesAKillDuringWrites.
TEST(DelegationStoreChild, SavesUntilKilled)
{
    // In an ordinary run the variable is unset and the test must skip, because the loop below has
    // no end.
    const QByteArray folder = qgetenv(saveLoopVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as a child process only";
    DelegationStore store(QString::fromLocal8Bit(folder));
    for (int generation = 1;; ++generation) {
        store.save(bulkyThreads(generation), QStringLiteral("loop"));
        // Flushed before the line is printed, so "saved 3" tells the parent that generation 3 has
        // been written. Standard output needs its own flush, as it is buffered when it goes to a
        // pipe.
        store.flush();
        std::printf("saved %d\n", generation);
        std::fflush(stdout);
    }
}

TEST_F(DelegationStoreTest, SurvivesAKillDuringWrites)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(saveLoopVariable), folder.path());
    child.setProcessEnvironment(environment);
    // Only the child's error output is passed through; its standard output must stay readable
    // here, as the saves are counted from it.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DelegationStoreChild.SavesUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10'000));

    int saves = 0;
    // Stops after the third save, or when nothing arrives within 30 seconds or the child ends. The
    // prefix check passes over the test framework's own output.
    while (saves < 3 && child.waitForReadyRead(30'000)) {
        while (child.canReadLine()) {
            if (child.readLine().startsWith("saved"))
                ++saves;
        }
    }
    ASSERT_EQ(saves, 3);
    child.kill(); // SIGKILL, in the middle of a later write more often than not
    ASSERT_TRUE(child.waitForFinished(10'000));

    // The child has ended by now, so nothing writes to the folder during the load. Whatever moment
    // the kill hit, the file must hold one whole generation: 401 turns and no damage.
    bool incomplete = true;
    const QList<DelegationThread> threads = loadAfresh(&incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads.at(0).turns.size(), 401);
    // Generation 3 was reported as saved, so nothing older may be found; a later one may have been
    // completed before the kill.
    EXPECT_GE(threads.at(0).backendName.toInt(), 3);
}

} // namespace
} // namespace nemba
