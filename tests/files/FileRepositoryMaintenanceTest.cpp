/*
 * Checks the upkeep of the repository's media and cache folders: carrying cached files over to a
 * renamed bot, and sweeping away what no reference uses. A rebind has two steps, where rebindCache
 * pairs old references with new ones and applyRebind copies the files and returns the old
 * references it carried over. The tests put real files and links on disk, run the asynchronous
 * calls to their end with runSync and then list what is left. Two kinds of test stop a call
 * halfway instead, by holding the thread pool or by a hook inside the sweep. The repository is
 * reached through static calls, so the tests share it and the fixture resets it before each one.
 */
#include "FileRepositoryTestSupport.h"
#include "FileTestImages.h"
#include "services/StorageRoots.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/TaskHandle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Hidden and system entries are included, because QDir counts broken links as system files and
// would otherwise leave them out. Sorting makes the list comparable with a fixed one.
QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A file that cannot be opened gives empty bytes, so a comparison with real text fails instead of
// stopping the test. An empty file looks the same, which is why the files compared here have text
// in them.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FileRepositoryMaintenance : public ::testing::Test
{
protected:
    void SetUp() override { resetFileRepository(); }

    // The two references below differ only in the bot, so newImage is exactly what a rebind by
    // this map has to make of oldImage.
    const QHash<BackendID, BackendID> renamed{{BackendID{"old-bot"}, BackendID{"new-bot"}}};
    const FileReference oldImage = referenceOf("i1", FileSource::backend(locatorOf("old-bot", "s1", "h1")));
    const FileReference newImage = referenceOf("i1", FileSource::backend(locatorOf("new-bot", "s1", "h1")));
};

} // namespace

TEST_F(FileRepositoryMaintenance, BatchesNameOnlyRenamedBotsFilesOnce)
{
    // The name old-bot also appears in an address and in a local file name, and neither may count:
    // only the bot of a backend source does. Of six references one entry remains, since oldImage
    // is listed twice.
    const QList<FileReference> references{
        oldImage,
        referenceOf("i2", FileSource::backend(locatorOf("other-bot", "s1", "h1"))),
        referenceOf("r1", FileSource::remote(QUrl("https://example.com/old-bot"))),
        referenceOf("l1", FileSource::local("old-bot.png")),
        referenceOf("u1", FileSource::unavailable()),
        oldImage, // held by a chat and a thread
    };
    const FileRepository::CacheRebindBatch batch = FileRepository::rebindCache(references, renamed);
    ASSERT_EQ(batch.entries.size(), 1);
    EXPECT_EQ(batch.entries[0].old, oldImage);
    EXPECT_EQ(batch.entries[0].new_, newImage);
    EXPECT_TRUE(FileRepository::rebindCache(references, {}).entries.isEmpty());
}

TEST_F(FileRepositoryMaintenance, RebindingCopiesOriginalsAndPreviews)
{
    writeTestFile(cachePath(oldImage, FileRepresentation::original), "original");
    writeTestFile(cachePath(oldImage, FileRepresentation::preview), "preview");
    // Nothing is written to the cache for this one.
    const FileReference uncached = referenceOf("i9", FileSource::backend(locatorOf("old-bot", "s1", "h9")));

    const auto batch = FileRepository::rebindCache({oldImage, uncached}, renamed);
    const QSet<FileReference> carried = runSync(FileRepository::applyRebind(batch));

    // The set holds old references, not new ones. A reference with no cached file is in it too:
    // having nothing to copy counts as carried over.
    EXPECT_EQ(carried, (QSet<FileReference>{oldImage, uncached}));
    EXPECT_EQ(contents(cachePath(newImage, FileRepresentation::original)), "original");
    EXPECT_EQ(contents(cachePath(newImage, FileRepresentation::preview)), "preview");
    // The old files stay until a sweep; no temporary file is left.
    EXPECT_TRUE(QFile::exists(cachePath(oldImage, FileRepresentation::original)));
    // Two old files and two new ones make four. As hidden files are listed too, a temporary file
    // left behind would make it five.
    EXPECT_EQ(entriesOf(FileRepository::cacheFolder()).size(), 4);
}

// A rebind waiting for a disk that does not answer ends at once when
// cancelled, and copies nothing afterwards.
TEST_F(FileRepositoryMaintenance, ACancelledRebindEndsAtOnceAndCopiesNothing)
{
    writeTestFile(cachePath(oldImage, FileRepresentation::original), "original");
    const auto batch = FileRepository::rebindCache({oldImage}, renamed);

    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    // With a token cancelled beforehand the call reports the cancellation as an exception, not as
    // an empty set.
    EXPECT_THROW((void)runSync(FileRepository::applyRebind(batch, cancelled)), CancellationError);
    {
        // Work given to the thread pool waits while this object lives, so the copy cannot finish
        // and end the rebind by itself.
        HeldThreadPool held;
        const CancellationToken stop = CancellationToken::create();
        const auto rebinding = watch(FileRepository::applyRebind(batch, stop));
        pumpEvents();
        // Shows that the rebind is really waiting. Had it ended already, the cancellation below
        // would prove nothing.
        ASSERT_FALSE(rebinding->ended);
        stop.cancel();
        pumpEvents();
        // The pool is still held at this point, so only the cancellation can have ended the
        // rebind.
        ASSERT_TRUE(rebinding->ended);
        EXPECT_THROW(std::rethrow_exception(rebinding->error), CancellationError);
    }
    // The pool is free again after the block. Pumping events gives a copy that was still queued
    // its chance to run before the target is looked for.
    pumpEvents();
    EXPECT_FALSE(QFile::exists(cachePath(newImage, FileRepresentation::original)));
}

TEST_F(FileRepositoryMaintenance, RebindingLeavesAnExistingTargetAlone)
{
    writeTestFile(cachePath(oldImage, FileRepresentation::original), "old");
    writeTestFile(cachePath(newImage, FileRepresentation::original), "already there");
    // A target that is already there counts as success, and neither file is changed. Repeating a
    // rebind is therefore harmless to newer contents.
    EXPECT_TRUE(FileRepository::rebindCachedFile(oldImage, newImage, FileRepresentation::original));
    EXPECT_EQ(contents(cachePath(newImage, FileRepresentation::original)), "already there");
    EXPECT_EQ(contents(cachePath(oldImage, FileRepresentation::original)), "old");
}

TEST_F(FileRepositoryMaintenance, AFolderAtTheTargetKeepsTheEntryOutAndThePreviewUntried)
{
    writeTestFile(cachePath(oldImage, FileRepresentation::original), "original");
    writeTestFile(cachePath(oldImage, FileRepresentation::preview), "preview");
    // A folder now occupies the path where the copied file should go, so the original cannot be
    // put there.
    ASSERT_TRUE(QDir().mkpath(cachePath(newImage, FileRepresentation::original)));

    const auto carried = runSync(FileRepository::applyRebind(FileRepository::rebindCache({oldImage}, renamed)));
    // The entry is missing from the result, which is how a caller learns that this reference was
    // not carried over.
    EXPECT_TRUE(carried.isEmpty());
    // The original is tried first, and its failure ends the work on the entry, although the
    // preview could have been copied.
    EXPECT_FALSE(QFile::exists(cachePath(newImage, FileRepresentation::preview)));
    // Temporary copies have this prefix. They must be cleared away after a failure as well as
    // after a success.
    for (const QString &name : entriesOf(FileRepository::cacheFolder()))
        EXPECT_FALSE(name.startsWith(".rebind-")) << name.toStdString();
}

TEST_F(FileRepositoryMaintenance, RegularFilesAreNotLinks)
{
    const QString file = FileRepository::cacheFolder() + "/plain";
    writeTestFile(file, "x");
    // The link points to a regular file and still does not count as one: the path itself is
    // judged, not what it leads to.
    ASSERT_TRUE(QFile::link(file, FileRepository::cacheFolder() + "/link"));
    EXPECT_TRUE(FileRepository::isRegularFile(file));
    EXPECT_FALSE(FileRepository::isRegularFile(FileRepository::cacheFolder() + "/link"));
    EXPECT_FALSE(FileRepository::isRegularFile(FileRepository::cacheFolder()));
    EXPECT_FALSE(FileRepository::isRegularFile(FileRepository::cacheFolder() + "/missing"));
}

TEST_F(FileRepositoryMaintenance, SweepKeepsOnlyWhatReferencesUse)
{
    const QString media = FileRepository::mediaFolder();
    const QString cache = FileRepository::cacheFolder();
    // This folder lies outside both swept folders and is linked from each. The sweep has to remove
    // the links without following them.
    const QString outside = isolatedStorageBase() + "/Outside";
    writeTestFile(outside + "/precious.txt", "keep me");

    const FileReference local = referenceOf("l1", FileSource::local("keep.png"));
    // The reference names a path inside a subfolder, while the file on disk is inner.png directly
    // in Media. It is swept all the same: sharing the last part of a path does not keep a file.
    const FileReference nested = referenceOf("l2", FileSource::local("nested/inner.png"));
    // The preview of an image is a JPEG whatever the image's own type.
    const FileReference gif = referenceOf("g1", FileSource::backend(locatorOf("bot", "s", "g")), "image/gif");
    writeTestFile(media + "/keep.png", "x");
    writeTestFile(media + "/inner.png", "x");
    writeTestFile(media + "/old.png", "x");
    writeTestFile(cache + "/" + FileRepository::cacheFileName(gif, FileRepresentation::preview), "x");
    // The cache name is worked out from the reference and the representation, so an entry for a
    // reference in use stays even when its source is local.
    writeTestFile(cache + "/" + FileRepository::cacheFileName(local, FileRepresentation::original), "x");
    // Named like a cache entry, but no reference leads to this name.
    writeTestFile(cache + "/0123456789abcdef0123456789abcdef.pdf", "x");
    // Both folders get the same clutter: a hidden file, a subfolder with a file, a link to nothing
    // and a link to a folder elsewhere. None of it may survive.
    for (const QString &folder : {media, cache}) {
        writeTestFile(folder + "/.hidden", "x");
        writeTestFile(folder + "/sub/file.txt", "x");
        ASSERT_TRUE(QFile::link("/nonexistent/target", folder + "/broken"));
        ASSERT_TRUE(QFile::link(outside, folder + "/outside-link"));
    }
    // A temporary copy left by a rebind that never finished is swept as well.
    writeTestFile(cache + "/.rebind-0F2E7C1A-1111-2222-3333-444455556666", "x");

    FileReference dropped = referenceOf("d1", FileSource::backend(locatorOf("bot", "s", "d")));
    dropped.pixelSize = QSizeF(5, 5);
    FileRepository::recordPixelSize(dropped);
    FileReference held = gif;
    held.pixelSize = QSizeF(7, 7);
    FileRepository::recordPixelSize(held);
    // The id d2 is new, but the source is the same, and sizes are found by source rather than by
    // id. Asking also puts the size into the layout table, so the sweep below has both tables to
    // clear.
    EXPECT_EQ(FileRepository::layoutPixelSize(referenceOf("d2", dropped.source)), QSizeF(5, 5));

    runSync(FileRepository::sweep({local, nested, gif}));

    EXPECT_EQ(entriesOf(media), QStringList{"keep.png"});
    QStringList cached{FileRepository::cacheFileName(gif, FileRepresentation::preview),
                       FileRepository::cacheFileName(local, FileRepresentation::original)};
    cached.sort();
    EXPECT_EQ(entriesOf(cache), cached);
    EXPECT_EQ(contents(outside + "/precious.txt"), "keep me");
    // Sizes of keys no reference uses are forgotten, from both tables.
    EXPECT_FALSE(FileRepository::knownPixelSize(referenceOf("d2", dropped.source)));
    EXPECT_FALSE(FileRepository::layoutPixelSize(referenceOf("d2", dropped.source)));
    // The size was recorded through another reference with this source. It stays because gif,
    // which has the same source, was among the references in use.
    EXPECT_EQ(FileRepository::knownPixelSize(referenceOf("g2", gif.source)), QSizeF(7, 7));

    // An empty list means that nothing is in use, so both folders end up empty and the last size
    // is forgotten.
    runSync(FileRepository::sweep({}));
    EXPECT_TRUE(entriesOf(media).isEmpty());
    EXPECT_TRUE(entriesOf(cache).isEmpty());
    EXPECT_FALSE(FileRepository::knownPixelSize(referenceOf("g2", gif.source)));
}

namespace {

// The bytes travel inside the value, which is what writeInline stores in Media.
BackendFile textFile(const QString &id, const QByteArray &bytes)
{
    return BackendFile{id, BackendFile::Kind::file, QStringLiteral("text/plain"), BackendFileContent::inline_(bytes),
                       std::nullopt};
}

FileReference localReference(const QString &id, const QString &fileName)
{
    return referenceOf(id, FileSource::local(fileName), QStringLiteral("text/plain"), FileReference::Kind::file);
}

} // namespace

// A file lands in Media after the sweep took its list of what is in use and
// before it removes anything: nothing names it yet, and it must stay.
TEST_F(FileRepositoryMaintenance, ASweepKeepsWhatIsWrittenWhileItRuns)
{
    const QString media = FileRepository::mediaFolder();
    // This file is there before the sweep starts, and its removal shows that the sweep went
    // through with its work after the pause.
    writeTestFile(media + "/orphan.png", "x");
    // The hook takes a copy of this, and resolving the one here still wakes it, because copies
    // share one result.
    AsyncResult<void> held;
    bool reachedRemoval = false;
    FileRepository::SweepOptions options;
    // The sweep waits for this hook after listing what is in use and before removing anything.
    // That holds it at the one point where a newly written file could be lost.
    options.beforeRemoval = [held, &reachedRemoval]() -> QCoro::Task<> {
        reachedRemoval = true;
        co_await held;
    };
    const TaskHandle<> sweeping =
        startTask([options](CancellationToken) { return FileRepository::sweep({}, options); });
    // Writing the file any earlier could put it ahead of the sweep's list, and the test would then
    // check a different order of events.
    ASSERT_TRUE(waitUntil([&] { return reachedRemoval; }));

    // The repository chooses the stored name and returns it. Until a reference uses that name,
    // nothing on record points to the file.
    const std::optional<FileRepository::WrittenFile> pasted =
        runSync(FileRepository::writeInline(textFile("pasted", "pasted"), "pasted"));
    ASSERT_TRUE(pasted);
    // The hook is released only after the write has finished, and the result is awaited before the
    // folder is listed.
    held.resolve();
    runSync(sweeping.result());

    EXPECT_EQ(entriesOf(media), QStringList{pasted->fileName});

    // Once a sweep has seen it in use, it is swept like any other file when it is not.
    runSync(FileRepository::sweep({localReference("pasted", pasted->fileName)}));
    EXPECT_EQ(entriesOf(media), QStringList{pasted->fileName});
    // The sweep just before saw the file in use, which ended its protection as a new file. Without
    // a reference it now goes.
    runSync(FileRepository::sweep({}));
    EXPECT_TRUE(entriesOf(media).isEmpty());
}

// A damaged chat file set aside may still be the only record of a file in
// Media: what its bytes name stays, the rest goes. One that cannot be read
// keeps everything.
TEST_F(FileRepositoryMaintenance, ASweepKeepsWhatDamagedFilesName)
{
    const QString media = FileRepository::mediaFolder();
    QTemporaryDir conversations;
    const QString damaged = conversations.filePath("G1.json.corrupt");
    // The text breaks off before its brackets are closed, so it cannot be parsed as JSON. The name
    // has to be found in the raw bytes.
    writeTestFile(damaged, R"({"id":"G1","messages":[{"attachments":[{"source":{"local":{"fileName":"named.png"}})");
    writeTestFile(media + "/named.png", "x");
    writeTestFile(media + "/orphan.png", "x");

    // The second path does not exist. A damaged file that is gone holds nothing back, and
    // orphan.png is removed.
    runSync(FileRepository::sweep({}, {{damaged, conversations.filePath("gone.json.corrupt")}, {}}));
    EXPECT_EQ(entriesOf(media), QStringList{"named.png"});

    writeTestFile(media + "/orphan.png", "x");
    const QString unreadable = conversations.filePath("X.json.corrupt");
    // A folder stands where the damaged file should be: it exists but cannot be read as a file,
    // unlike the missing path above.
    ASSERT_TRUE(QDir().mkpath(unreadable));
    runSync(FileRepository::sweep({}, {{damaged, unreadable}, {}}));
    // What an unreadable file names cannot be known, so orphan.png stays too, although nothing
    // readable mentions it.
    EXPECT_EQ(entriesOf(media), (QStringList{"named.png", "orphan.png"}));
}

// A Media or Files folder that is a link to a folder of the person's: the
// sweep removes nothing there, however old and however unnamed.
TEST_F(FileRepositoryMaintenance, ASweepNeverReachesThroughALinkedFolder)
{
    for (const QString &folder : {FileRepository::mediaFolder(), FileRepository::cacheFolder()}) {
        SCOPED_TRACE(folder.toStdString());
        QTemporaryDir person;
        const QStringList personsFiles{person.filePath("photo.jpg"), person.filePath("notes.txt"),
                                       person.filePath("trips/day1.jpg")};
        for (const QString &path : personsFiles) {
            writeTestFile(path, "mine");
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // The files are made three days old, so their survival cannot be put down to being
            // new. The file has to be open for its time to be set.
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
        }
        const QString ours = folder + ".ours";
        // The real folder moves aside because the link needs its path. It is put back at the end
        // of each round.
        ASSERT_TRUE(QDir().rename(folder, ours));
        ASSERT_TRUE(QFile::link(person.path(), folder));

        runSync(FileRepository::sweep({}));

        for (const QString &path : personsFiles)
            EXPECT_EQ(contents(path), "mine") << path.toStdString();
        // Removing a link leaves its target alone. It has to go first, as the rename below needs
        // the path to be free.
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().rename(ours, folder));
    }
}
