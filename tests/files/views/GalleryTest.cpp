/*
 * Exercises opening attachments, starting their loads and making thumbnails, with real files on
 * disk and small shell scripts in place of the thumbnail child. In the gallery tests the fixture's
 * `served` decides how a load answers and `loadsAsked` counts requests by handle and
 * representation; a delayed answer comes only when the test advances the manual clock and pumps
 * events. The tests that start a child depend on real time instead. The program path is static
 * state shared by both fixtures, so whoever replaces it has to set the empty path again before
 * another test runs.
 */
#include "AttachmentViewsFixture.h"

#include "AttachmentGalleryState.h"
#include "MjpegAvi.h"
#include "ThumbnailProgram.h"

#include <QElapsedTimer>
#include <QPdfWriter>
#include <QThread>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>

#include <signal.h>

namespace nemba {
namespace {

using namespace std::chrono_literals;
using namespace test;

class GalleryTest : public AttachmentViewsFixture
{
};

TEST_F(GalleryTest, OpeningWaitsForTheMessagesImagesThenListsWhatIsOnDisk)
{
    // A local file, a bot's image whose original takes 0.3 s, one that never comes.
    FileReference document = localImage(QStringLiteral("notes"), "hello");
    // localImage has already stored the bytes as "notes.png"; changing the reference afterwards
    // makes it a text document whose shown name differs from its name on disk.
    document.kind = FileReference::Kind::file;
    document.mimeType = QStringLiteral("text/plain");
    document.name = QStringLiteral("Notes for Friday.txt");
    FileReference quick = botImage(QStringLiteral("quick"));
    quick.name = QStringLiteral("holiday.png");
    // Only the small preview is in the cache at first, so opening still has to ask for the
    // original.
    writeTestFile(cachePath(quick, FileRepresentation::preview), encodedImage(twoColourImage(8, 6), "png"));
    served.insert(QStringLiteral("quick"), {encodedImage(twoColourImage(80, 60), "png"), 300ms});
    const FileReference never = botImage(QStringLiteral("never"));
    // Ten seconds is far beyond the 550 ms at most that this test advances the clock, so this load
    // is still running at the end.
    served.insert(QStringLiteral("never"), {encodedImage(twoColourImage(80, 60), "png"), 10s});

    AttachmentGalleryState gallery;
    gallery.setAttachments({item(document)});
    // The message's list is wider than the gallery's own and sets the order of the preview:
    // `quick` comes before the opened document, and `never` is left out because it has no file
    // yet.
    gallery.setMessageAttachments({item(quick), item(document), item(never)});
    QSignalSpy preview(&gallery, &AttachmentGalleryState::previewRequested);

    EXPECT_TRUE(gallery.isOpenable(item(document)));
    gallery.open(item(document));
    EXPECT_EQ(loadsAsked.value(QStringLiteral("quick:original")), 1);
    EXPECT_EQ(loadsAsked.value(QStringLiteral("never:original")), 1);
    // Six steps of 50 ms reach the 300 ms delay of `quick` exactly; pumping after each lets work
    // woken by the clock run before time moves on.
    for (int step = 0; step < 6; ++step) {
        clock.advance(50ms);
        pumpEvents();
    }
    // Two loads were started, so a count of one means that only `never` is still running. The
    // preview must still be held back for it.
    ASSERT_TRUE(waitUntil([&] { return repository.loadCount() == 1; }));   // the quick one is stored
    EXPECT_TRUE(preview.isEmpty());
    // Opening gives up on `never` somewhere in the next 250 ms, that is between 300 and 550 ms
    // after the click.
    for (int step = 0; step < 5 && preview.isEmpty(); ++step) {
        clock.advance(50ms);
        pumpEvents();
    }
    ASSERT_EQ(preview.size(), 1);
    // The signal carries the file URLs, their titles in the same order, and the URL to show first.
    const QList<QUrl> urls = preview[0][0].value<QList<QUrl>>();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(*FileRepository::fileURL(quick)));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(*FileRepository::fileURL(document)));
    // The bot's image is on disk under the cache's name; the preview names it as the message does.
    EXPECT_NE(urls[0].fileName(), QStringLiteral("holiday.png"));
    EXPECT_EQ(preview[0][1].toStringList(), (QStringList{QStringLiteral("holiday.png"), QStringLiteral("Notes for Friday.txt")}));
    EXPECT_EQ(preview[0][2].toUrl(), urls[1]);
    EXPECT_TRUE(gallery.pendingOpen().isEmpty());
}

TEST_F(GalleryTest, ABrokenFileRetriesItsOriginalAndALoadingOneDoesNothing)
{
    FileReference file = botImage(QStringLiteral("report"), QStringLiteral("application/pdf"));
    file.kind = FileReference::Kind::file;
    AttachmentGalleryState gallery;
    gallery.setAttachments({item(file)});
    // With nothing on disk and no failure recorded, the file counts as loading: open() neither
    // asks for it again nor remembers the request.
    EXPECT_FALSE(gallery.isOpenable(item(file)));
    gallery.open(item(file));
    EXPECT_TRUE(loadsAsked.isEmpty());
    EXPECT_TRUE(gallery.pendingOpen().isEmpty());

    const FileReference unavailable = referenceOf(QStringLiteral("gone"), FileSource::unavailable(),
                                                  QStringLiteral("video/mp4"), FileReference::Kind::file);
    EXPECT_TRUE(gallery.isOpenable(item(unavailable)));
    // The scripted failure is final and has no delay, so the repository records it without a retry
    // and without the clock moving. The load is started through the environment because the
    // gallery would not start one in this state.
    served.insert(QStringLiteral("report"), {{}, 0ms, true});
    (void)environment.load(file, FileRepresentation::original);
    ASSERT_TRUE(waitUntil([&] { return repository.hasFailed(file); }));
    EXPECT_TRUE(gallery.isOpenable(item(file)));
    // Clearing the counts makes the 1 below prove that open() itself asked again.
    loadsAsked.clear();
    gallery.open(item(file));
    EXPECT_EQ(loadsAsked.value(QStringLiteral("report:original")), 1);
    // A retry leaves no opening pending, unlike the wait for a message's images.
    EXPECT_TRUE(gallery.pendingOpen().isEmpty());
}

TEST_F(GalleryTest, LoadsStartForDisplayInTheRepresentationEachFileIsShownIn)
{
    const FileReference png = botImage(QStringLiteral("png"));
    const FileReference svg = botImage(QStringLiteral("svg"), QStringLiteral("image/svg+xml"));
    FileReference zip = botImage(QStringLiteral("zip"), QStringLiteral("application/zip"));
    zip.kind = FileReference::Kind::file;
    // Nothing is in `served`, so these loads all fail; only the requests matter here. A PNG is
    // asked for as a preview, while an SVG and a file that is no image need the original.
    environment.loadForDisplay({item(png), item(svg), item(zip)});
    EXPECT_EQ(loadsAsked.value(QStringLiteral("png:preview")), 1);
    EXPECT_EQ(loadsAsked.value(QStringLiteral("svg:original")), 1);
    EXPECT_EQ(loadsAsked.value(QStringLiteral("zip:original")), 1);
    // Three entries in total: no file was also asked for in its other representation.
    EXPECT_EQ(loadsAsked.size(), 3);
}

TEST_F(GalleryTest, OnlyDocumentsGoToTheDesktopNeverProgramsOrLaunchers)
{
    QTemporaryDir folder;
    const QString text = folder.filePath(QStringLiteral("notes.txt"));
    writeTestFile(text, "plain words\n");
    // The names of the next two files look like documents, so a refusal has to come from their
    // first bytes.
    const QString script = folder.filePath(QStringLiteral("notes2.txt"));
    writeTestFile(script, "#!/bin/sh\necho hi\n");
    const QString launcher = folder.filePath(QStringLiteral("open.pdf"));
    writeTestFile(launcher, "[Desktop Entry]\nType=Application\nExec=sh\n");
    EXPECT_TRUE(AttachmentEnvironment::mayOpenExternally(QUrl::fromLocalFile(text)));
    EXPECT_FALSE(AttachmentEnvironment::mayOpenExternally(QUrl::fromLocalFile(script)));
    EXPECT_FALSE(AttachmentEnvironment::mayOpenExternally(QUrl::fromLocalFile(launcher)));
    // The running test binary serves as a real executable.
    EXPECT_FALSE(AttachmentEnvironment::mayOpenExternally(QUrl::fromLocalFile(QCoreApplication::applicationFilePath())));
    EXPECT_FALSE(AttachmentEnvironment::mayOpenExternally(QUrl(QStringLiteral("https://example.invalid/a.pdf"))));
}

class ThumbnailProgramTest : public ::testing::Test
{
protected:
    // Runs after a failed ASSERT too, so a script from one test is not left in place for the next.
    void TearDown() override { ThumbnailProgram::setProgramPath({}); }
};

TEST_F(ThumbnailProgramTest, APdfsFirstPageComesFromTheChildAndACrashGivesNone)
{
    QTemporaryDir folder;
    const QString pdf = folder.filePath(QStringLiteral("page.pdf"));
    {
        // Leaving this block ends the painter and then the writer, so the PDF is complete on disk
        // before the child reads it.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), Qt::blue);
    }
    const std::optional<QImage> page = runSync(FileRepository::thumbnail({pdf, 120}));
    ASSERT_TRUE(page);
    // The longer side is fitted to the size asked for: an A5 page of 148 × 210 mm becomes about 85
    // × 120.
    EXPECT_NEAR(std::max(page->width(), page->height()), 120, 1);
    // Only the upper half was painted, so blue near the top also shows that the page is the right
    // way up.
    EXPECT_EQ(page->pixelColor(page->width() / 2, 5), QColor(Qt::blue));

    // A child that dies of a signal (as on a hostile file) is simply no picture.
    const QString crashing = folder.filePath(QStringLiteral("crash.sh"));
    writeTestFile(crashing, "#!/bin/sh\nkill -SEGV $$\n");
    QFile::setPermissions(crashing, QFile::ReadOwner | QFile::ExeOwner);
    ThumbnailProgram::setProgramPath(crashing);
    EXPECT_FALSE(runSync(FileRepository::thumbnail({pdf, 120})));

    // One that never ends is stopped at the time limit, with what it started.
    const QString hanging = folder.filePath(QStringLiteral("hang.sh"));
    const QString helperPid = folder.filePath(QStringLiteral("helper.pid"));
    // The helper's output goes to /dev/null so that it does not hold the script's own output open.
    // `$!` is the helper's process id, and `exec` turns the script itself into the second sleep.
    writeTestFile(hanging, QStringLiteral("#!/bin/sh\nsleep 1000 >/dev/null 2>&1 &\necho $! >'%1'\nexec sleep 60\n")
                               .arg(helperPid)
                               .toUtf8());
    QFile::setPermissions(hanging, QFile::ReadOwner | QFile::ExeOwner);
    ThumbnailProgram::setProgramPath(hanging);
    EXPECT_FALSE(runSync(ThumbnailProgram::make(ThumbnailProgram::Kind::pdf, pdf, 120, {}, 200ms)));
    QFile pidFile(helperPid);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const qint64 helper = pidFile.readAll().trimmed().toLongLong();
    // An unreadable number becomes 0, and kill() with 0 would signal the test's own process group.
    ASSERT_GT(helper, 0);
    // Ends the helper on every way out of the test, so a failed expectation does not leave a sleep
    // of 1000 seconds behind.
    const auto cleanUp = qScopeGuard([helper] { ::kill(static_cast<pid_t>(helper), SIGKILL); });
    const auto helperRuns = [helper] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(helper));
        // Gone, or a zombie left for init to collect.
        return stat.open(QIODevice::ReadOnly) && stat.readAll().split(')').last().trimmed().left(1) != "Z";
    };
    // Polled, because a killed process does not vanish from /proc at once.
    EXPECT_TRUE(test::waitUntil([&] { return !helperRuns(); }, std::chrono::seconds(10)))
        << "the helper it started is stopped too";
}

TEST_F(ThumbnailProgramTest, AChildThatEndedBeforeTheWaitBeganStillGivesItsPicture)
{
    // A quick child on a busy machine: it has written its picture and ended
    // before the event loop saw it start.
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    QImage made(40, 30, QImage::Format_RGB32);
    made.fill(Qt::darkGreen);
    ASSERT_TRUE(made.save(picture, "PNG"));
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    const QString quick = folder.filePath(QStringLiteral("quick.sh"));
    // `exec` keeps the process id, so the one written to the file is also that of the `cat` that
    // sends the picture to standard output.
    writeTestFile(quick, QStringLiteral("#!/bin/sh\necho $$ >'%1'\nexec cat '%2'\n").arg(pidFile, picture).toUtf8());
    QFile::setPermissions(quick, QFile::ReadOwner | QFile::ExeOwner);
    ThumbnailProgram::setProgramPath(quick);

    // The task starts running when it is made, so the child is launched here, but nothing handles
    // its end until runSync() below turns the event loop.
    QCoro::Task<std::optional<QImage>> making =
        ThumbnailProgram::make(ThumbnailProgram::Kind::video, picture, 64, {}, 5000ms);
    // The UI thread is busy (no events) until the child has ended.
    QElapsedTimer waited;
    waited.start();
    // A missing or empty id file means the script has not got that far. After that, a missing stat
    // file or state Z means the child has ended.
    const auto childEnded = [&pidFile] {
        QFile file(pidFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pid = file.readAll().trimmed();
        if (pid.isEmpty())
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray fields = stat.readAll();
        // The command name stands in parentheses and may itself contain one, hence the search from
        // the end. In "12 (cat) Z 1" the last ')' is at 7, so the state is at 9.
        const qsizetype state = fields.lastIndexOf(')') + 2;
        return state < fields.size() && fields[state] == 'Z';
    };
    // Sleeps without handling events on purpose; pumping here would let the child's end be noticed
    // early and lose the case under test.
    while (!childEnded() && waited.elapsed() < 5000)
        QThread::msleep(2);
    ASSERT_TRUE(childEnded());
    const std::optional<QImage> result = runSync(std::move(making));
    ASSERT_TRUE(result);
    // Smaller than the 64 asked for, the picture keeps its own size.
    EXPECT_EQ(result->size(), QSize(40, 30));
    EXPECT_EQ(result->pixelColor(20, 15), QColor(Qt::darkGreen));
}

TEST_F(ThumbnailProgramTest, AVideosFrameComesFromTheChild)
{
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.avi"));
    QList<QImage> frames;
    // All frames are alike, so the result does not depend on which one is picked.
    for (int i = 0; i < 10; ++i) {
        QImage frame(160, 90, QImage::Format_RGB32);
        frame.fill(QColor(0x20, 0x60, 0xC0));
        frames.append(frame);
    }
    writeTestFile(clip, mjpegAvi(frames));
    const std::optional<QImage> picture = runSync(FileRepository::thumbnail({clip, 128}));
    ASSERT_TRUE(picture);
    // 160 × 90 fitted to 128 gives 128 × 72.
    EXPECT_NEAR(std::max(picture->width(), picture->height()), 128, 1);
    const QColor middle = picture->pixelColor(picture->width() / 2, picture->height() / 2);
    // JPEG frames are lossy, so colours are compared with a tolerance, unlike the PNG above.
    EXPECT_NEAR(middle.blue(), 0xC0, 12);
    EXPECT_NEAR(middle.red(), 0x20, 12);

    // A type the cache has no extension for (an AVI) is stored as ".bin": its content says it is a video.
    const QString stored = folder.filePath(QStringLiteral("5820d77870b244e9.bin"));
    ASSERT_TRUE(QFile::copy(clip, stored));
    const std::optional<QImage> fromCache = runSync(FileRepository::thumbnail({stored, 128}));
    ASSERT_TRUE(fromCache);
    EXPECT_NEAR(std::max(fromCache->width(), fromCache->height()), 128, 1);
    // Bytes that are no known type give none, without a child.
    const QString unknown = folder.filePath(QStringLiteral("0123456789abcdef.bin"));
    writeTestFile(unknown, QByteArray(512, '\x7f'));
    EXPECT_FALSE(runSync(FileRepository::thumbnail({unknown, 128})));
}

TEST_F(GalleryTest, ADocumentShowsItsPageOrAfterACrashedThumbnailItsBadge)
{
    QTemporaryDir folder;
    const QString crashing = folder.filePath(QStringLiteral("crash.sh"));
    writeTestFile(crashing, "#!/bin/sh\nkill -SEGV $$\n");
    QFile::setPermissions(crashing, QFile::ReadOwner | QFile::ExeOwner);
    ThumbnailProgram::setProgramPath(crashing);
    writeTestFile(mediaPathOf(QStringLiteral("report.pdf")), "%PDF-1.4 hostile");
    FileReference pdf = referenceOf(QStringLiteral("report"), FileSource::local(QStringLiteral("report.pdf")),
                                    QStringLiteral("application/pdf"), FileReference::Kind::file);
    pdf.name = QStringLiteral("report.pdf");
    // `shown` is declared on the root window, after the thumbnail, so that load() can set it as an
    // initial property.
    load("DocumentThumbnail { width: 40; height: 40; attachment: root.shown }\nproperty var shown",
         {{QStringLiteral("shown"), item(pdf)}});
    auto *picture = find(QStringLiteral("documentPicture"));
    ASSERT_TRUE(picture);
    // `didRead` turns true even when no picture came, which tells a finished attempt without a
    // page from one still under way.
    ASSERT_TRUE(waitUntil([&] { return picture->property("didRead").toBool(); }));
    EXPECT_FALSE(picture->property("hasPage").toBool());
    auto *badge = find(QStringLiteral("fileTypeBadge"));
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->property("showsHint").toBool());
    EXPECT_EQ(badge->property("hint").toString(), QStringLiteral("PDF"));
    // The TearDown of this fixture does not touch the program path, so the test clears it itself.
    ThumbnailProgram::setProgramPath({});
}

} // namespace
} // namespace nemba
