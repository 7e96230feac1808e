/*
 * Checks how the files of a bot's turn become file references that the app can show. Inline bytes
 * are written to the media folder and become local sources; deferred files need a locator, which
 * comes from a callback or from the thread's backend and session; remote files keep their URL.
 * What cannot be resolved becomes an unavailable reference in its place, so the result lines up
 * with the input. The repository is used through static calls and keeps state between them, hence
 * the reset before each test.
 */
#include "FileRepositoryTestSupport.h"
#include "FileTestImages.h"
#include "foundation/async/Cancellation.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// Makes a file without a name; unless told otherwise it is a PNG image. The content is taken by
// value and moved in.
BackendFile fileOf(const QString &id, BackendFileContent content, const QString &mimeType = QStringLiteral("image/png"),
                   BackendFile::Kind kind = BackendFile::Kind::image)
{
    return BackendFile{id, kind, mimeType, std::move(content), std::nullopt};
}

// A thread lookup backed by a hash that the test fills; an unknown id gives no thread.
class FakeThreads : public TurnThreadLookup
{
public:
    QHash<QString, Thread> threads;

    std::optional<Thread> thread(const QString &threadID) const override
    {
        const auto found = threads.constFind(threadID);
        if (found == threads.cend())
            return std::nullopt;
        return *found;
    }
};

class TurnFiles : public ::testing::Test
{
protected:
    // Files and sizes left by an earlier test would otherwise count here, for example where the
    // files in the media folder are counted.
    void SetUp() override { resetFileRepository(); }
};

} // namespace

TEST_F(TurnFiles, SourcesFollowTheContentAndTheLocator)
{
    const DeferredFileLocator locator = locatorOf("bot", "s1", "h1");
    const QUrl url("https://example.com/a.png");
    // Deferred content needs a locator for the same handle: h2 with a locator for h1 is
    // unavailable. Inline content depends on the written file alone, even when a locator is there.
    // Remote content keeps its URL whatever the locator, and unavailable content is rescued by a
    // locator.
    const struct
    {
        const char *name;
        BackendFileContent content;
        std::optional<DeferredFileLocator> locator;
        std::optional<FileRepository::WrittenFile> written;
        FileSource source;
    } cases[] = {
        {"deferred", BackendFileContent::deferred({"h1"}), locator, std::nullopt, FileSource::backend(locator)},
        {"deferred, other handle", BackendFileContent::deferred({"h2"}), locator, std::nullopt,
         FileSource::unavailable()},
        {"deferred, no locator", BackendFileContent::deferred({"h1"}), std::nullopt, std::nullopt,
         FileSource::unavailable()},
        {"inline", BackendFileContent::inline_("x"), std::nullopt,
         FileRepository::WrittenFile{"f.png", QSizeF(2, 3)}, FileSource::local("f.png")},
        {"inline, not written", BackendFileContent::inline_("x"), locator, std::nullopt, FileSource::unavailable()},
        {"remote", BackendFileContent::remote(url), locator, std::nullopt, FileSource::remote(url)},
        {"unavailable with locator", BackendFileContent::unavailable(), locator, std::nullopt,
         FileSource::backend(locator)},
        {"unavailable", BackendFileContent::unavailable(), std::nullopt, std::nullopt, FileSource::unavailable()},
    };
    for (const auto &c : cases) {
        BackendFile file = fileOf("f1", c.content);
        file.name = "shown.png";
        const FileReference reference = FileRepository::buildReference(file, c.locator, c.written);
        EXPECT_EQ(reference.source, c.source) << c.name;
        EXPECT_EQ(reference.id, "f1");
        EXPECT_EQ(reference.kind, FileReference::Kind::image);
        EXPECT_EQ(reference.name, "shown.png");
        // Only a written file brings a size, here 2 by 3 in the inline case; the others have none.
        EXPECT_EQ(reference.pixelSize, c.written ? c.written->pixelSize : std::nullopt) << c.name;
    }
    const FileReference document = FileRepository::buildReference(
        fileOf("d1", BackendFileContent::unavailable(), "application/pdf", BackendFile::Kind::file), {}, {});
    EXPECT_EQ(document.kind, FileReference::Kind::file);
    EXPECT_EQ(document.mimeType, "application/pdf");
}

TEST_F(TurnFiles, InlineBytesAreWrittenInOrderAndMeasured)
{
    const QByteArray png = transparentPNG(640, 480);
    // The first id holds slashes, two files share the id "same", and "junk" claims to be a PNG but
    // is not one.
    const QList<BackendFile> files{
        fileOf("../../evil", BackendFileContent::inline_(png)),
        fileOf("same", BackendFileContent::inline_("first"), "text/plain", BackendFile::Kind::file),
        fileOf("d1", BackendFileContent::deferred({"h1"})),
        fileOf("same", BackendFileContent::inline_("second"), "text/plain", BackendFile::Kind::file),
        fileOf("junk", BackendFileContent::inline_("not an image")),
    };
    // Counts the calls to the callback, which is asked once for each file, inline ones included.
    int asked = 0;
    const QList<FileReference> references =
        runSync(FileRepository::references(files, [&asked](const BackendFile &file) -> std::optional<DeferredFileLocator> {
            ++asked;
            if (file.content.handle())
                return locatorOf("bot", "s1", file.content.handle()->rawValue);
            return std::nullopt;
        }));
    ASSERT_EQ(references.size(), files.size());
    EXPECT_EQ(asked, files.size());

    const FileReference &image = references[0];
    const QString name = FileRepository::hashedFileName("../../evil", "image/png");
    EXPECT_EQ(image.source, FileSource::local(name));
    EXPECT_EQ(image.pixelSize, QSizeF(640, 480));
    EXPECT_TRUE(QFile::exists(mediaPathOf(name)));
    // The size is remembered by the file's id, not by its stored name: a reference to "other" with
    // the same id still finds 640 by 480.
    EXPECT_EQ(FileRepository::knownPixelSize(referenceOf("../../evil", FileSource::local("other"))), QSizeF(640, 480));
    // Slashes in the id are escaped, so the only slash in the key is the one after "local".
    EXPECT_EQ(FileRepository::cacheKey(image), "local/..%2F..%2Fevil");

    // The later bytes of the same id replace the earlier.
    EXPECT_EQ(references[1].source, references[3].source);
    QFile same(mediaPathOf(*references[3].fileName()));
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), "second");

    EXPECT_EQ(references[2].source, FileSource::backend(locatorOf("bot", "s1", "h1")));
    // Bytes that do not decode are still stored; the reference just has no size.
    EXPECT_TRUE(references[4].fileName());
    EXPECT_FALSE(references[4].pixelSize);
    // Three files for five entries: the two called "same" share one, and the deferred file writes
    // none.
    EXPECT_EQ(QDir(FileRepository::mediaFolder()).entryList(QDir::Files).size(), 3);
}

TEST_F(TurnFiles, AFailedWriteGivesAnUnavailableReferenceAndTheListGoesOn)
{
    const BackendFile blocked = fileOf("blocked", BackendFileContent::inline_("x"));
    // A folder where the file should go makes the write fail.
    ASSERT_TRUE(QDir().mkpath(mediaPathOf(FileRepository::hashedFileName("blocked", "image/png"))));
    const auto references = runSync(FileRepository::references(
        {blocked, fileOf("ok", BackendFileContent::inline_("y"), "text/plain", BackendFile::Kind::file)},
        [](const BackendFile &) { return std::optional<DeferredFileLocator>(); }));
    ASSERT_EQ(references.size(), 2);
    EXPECT_EQ(references[0].source, FileSource::unavailable());
    EXPECT_FALSE(references[0].pixelSize);
    // The failure before it did not stop the list: the second file was written.
    EXPECT_EQ(references[1].source.kind(), FileSource::Kind::local);
}

TEST_F(TurnFiles, ThreadsGiveLocatorsOnceTheyHaveASession)
{
    auto threads = std::make_shared<FakeThreads>();
    threads->threads.insert("t1", {BackendID{"bot"}, QStringLiteral("s1")});
    // A thread that exists but has no session yet.
    threads->threads.insert("t2", {BackendID{"bot"}, std::nullopt});
    const QList<BackendFile> files{
        fileOf("a", BackendFileContent::deferred({"h1"})),
        fileOf("b", BackendFileContent::unavailable()),
        fileOf("c", BackendFileContent::deferred({"h2"})),
    };

    const auto withSession = runSync(FileRepository::turnReferences(files, threads, "t1"));
    ASSERT_EQ(withSession.size(), 3);
    EXPECT_EQ(withSession[0].source, FileSource::backend(locatorOf("bot", "s1", "h1")));
    // Unavailable content carries no handle, so even a thread with a session cannot give it a
    // locator.
    EXPECT_EQ(withSession[1].source, FileSource::unavailable());
    EXPECT_EQ(withSession[2].source, FileSource::backend(locatorOf("bot", "s1", "h2")));

    for (const QString &thread : {QStringLiteral("t2"), QStringLiteral("unknown")}) {
        for (const FileReference &reference : runSync(FileRepository::turnReferences(files, threads, thread)))
            EXPECT_EQ(reference.source, FileSource::unavailable()) << thread.toStdString();
    }
    // The only owner is a temporary that dies at the end of this statement, so the lookup is
    // already gone when it is used. The references then come out unavailable rather than the call
    // failing.
    const std::weak_ptr<const TurnThreadLookup> gone = std::make_shared<FakeThreads>();
    for (const FileReference &reference : runSync(FileRepository::turnReferences(files, gone, "t1")))
        EXPECT_EQ(reference.source, FileSource::unavailable());
}

// A list whose write waits for a disk that does not answer ends at once when
// cancelled, and the files after it are never written.
TEST_F(TurnFiles, ACancelledListEndsAtOnceAndWritesNoFurtherFile)
{
    const BackendFile first = fileOf("first", BackendFileContent::inline_("a"), "text/plain", BackendFile::Kind::file);
    const BackendFile second = fileOf("second", BackendFileContent::inline_("b"), "text/plain", BackendFile::Kind::file);
    const auto noLocator = [](const BackendFile &) { return std::optional<DeferredFileLocator>(); };

    // A token cancelled before the start ends the list with the same error as one cancelled on the
    // way.
    const CancellationToken cancelled = CancellationToken::create();
    cancelled.cancel();
    EXPECT_THROW((void)runSync(FileRepository::references({first}, noLocator, cancelled)), CancellationError);

    {
        // While this object lives the write cannot finish, which is why the list has not ended
        // after the first round of events.
        HeldThreadPool held;
        const CancellationToken stop = CancellationToken::create();
        const auto referencing = watch(FileRepository::references({first, second}, noLocator, stop));
        pumpEvents();
        ASSERT_FALSE(referencing->ended);
        stop.cancel();
        pumpEvents();
        // The list has to end while the pool is still held, so it may not wait for the write in
        // progress.
        ASSERT_TRUE(referencing->ended);
        EXPECT_THROW(std::rethrow_exception(referencing->error), CancellationError);
    }
    // The hold is over by now, so a write that had only been waiting would show up here. The first
    // file is not checked, since its write had been started before the cancel.
    pumpEvents();
    EXPECT_FALSE(QFile::exists(mediaPathOf(FileRepository::hashedFileName("second", "text/plain"))));
}
