/*
 * Exercises FileRepository in three groups: the names it gives to stored files, the loads it runs,
 * and the lookups it answers from disk. The naming and lookup tests call static functions
 * directly. The load tests drive a repository built on a hand-moved clock, with a scripted bot
 * operation in place of a real one, so retry delays pass only when a test advances the clock. The
 * media and cache folders are shared by the whole process, so tests that depend on their contents
 * reset them first.
 */
#include "BackendError.h"
#include "FakeHttpServer.h"
#include "FileRepositoryTestSupport.h"
#include "FileTestImages.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using namespace std::chrono_literals;

namespace {

// Gives empty bytes both for a file that cannot be opened and for an empty one, so comparing the
// result with non-empty bytes also proves that the file exists.
QByteArray fileRepositoryContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A bot's file operation that counts its calls and answers from a script.
struct CountingLoader
{
    int calls = 0;
    QList<FileRepresentation> asked;
    // Returns the bytes or throws, which stands for a failed operation. Set it before a load
    // starts, because calling an empty std::function throws std::bad_function_call.
    std::function<QByteArray()> answer;
    // When set, each call waits for this clock to move before it answers.
    ManualClock *gate = nullptr;

    // The returned function keeps a pointer to this object, so the object must stay alive and in
    // place while a load may still call it.
    FileRepository::Loader loader()
    {
        // This lambda is not a coroutine itself. It hands the pointer to a static one, whose frame
        // keeps its own copy, so a suspended call does not depend on the lambda object still
        // existing.
        return [this](DeferredFileLocator, FileRepresentation representation) {
            return load(this, representation);
        };
    }

    static QCoro::Task<QByteArray> load(CountingLoader *self, FileRepresentation representation)
    {
        // Counted before any wait, so a test can see that a call has begun while its answer is
        // still held back.
        ++self->calls;
        self->asked.append(representation);
        if (self->gate)
            co_await sleepFor(*self->gate, 1ms);
        // The script is read after the wait, so an answer replaced while the call is held at the
        // gate is the one used.
        co_return self->answer();
    }
};

class FileRepositoryLoads : public ::testing::Test
{
protected:
    // The tests of this fixture load the same reference, so a file left in the cache by one would
    // make the next find nothing to load.
    void SetUp() override { resetFileRepository(); }

    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        // Moving the clock is not enough: the event loop has to turn so that work woken by it runs
        // before the next expectation.
        pumpEvents();
    }

    // Runs the event loop until the load has ended.
    void finish(const std::optional<TaskHandle<>> &handle)
    {
        // A fatal assertion in a helper leaves only the helper. If no load was started, the
        // failure is recorded here and the calling test goes on.
        ASSERT_TRUE(handle);
        runSync(handle->result());
    }

    // Declared before the repository, which is constructed with it, so the clock also outlives it
    // on destruction.
    ManualClock clock;
    FileRepository repository{clock};
    CountingLoader bot;
    const FileReference image = referenceOf(QStringLiteral("img-1"),
                                            FileSource::backend(locatorOf("bot", "s1", "h1")));
};

} // namespace

TEST(FileRepositoryNaming, CacheKeysFollowTheSource)
{
    // Parts of a bot's locator and ids are percent-encoded, so a slash inside one cannot pass for
    // the separator: "a/b" becomes "a%2Fb". Remote URLs are kept verbatim, query and fragment
    // included. A local file is keyed by the reference's id, not by its file name.
    const struct
    {
        FileReference reference;
        QString key;
    } cases[] = {
        {referenceOf("x", FileSource::backend(locatorOf("managed.c1.a/b", "s 1", "h~1"))),
         "backend/managed.c1.a%2Fb/s%201/h~1"},
        {referenceOf("x", FileSource::backend(locatorOf("", "", ""))), "backend///"},
        {referenceOf("x", FileSource::remote(QUrl("https://example.com/a/b.png?x=1&y=%2F#frag"))),
         "remote/https://example.com/a/b.png?x=1&y=%2F#frag"},
        {referenceOf("a/b", FileSource::local("name.png")), "local/a%2Fb"},
        {referenceOf("a/b", FileSource::unavailable()), "unavailable/a%2Fb"},
        {referenceOf(QString::fromUtf8("é"), FileSource::unavailable()), "unavailable/%C3%A9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileRepository::cacheKey(c.reference), c.key);
}

TEST(FileRepositoryNaming, NamesAreHashedWithTheTypesExtension)
{
    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    EXPECT_EQ(FileRepository::hashedFileName("abc", "application/pdf"), "ba7816bf8f01cfea414140de5dae2223.pdf");
    // A type with no known extension falls back to "bin".
    EXPECT_EQ(FileRepository::hashedFileName("abc", "application/x-unknown"), "ba7816bf8f01cfea414140de5dae2223.bin");

    const FileReference pdf =
        referenceOf("d1", FileSource::backend(locatorOf("bot", "s", "h")), "application/pdf", FileReference::Kind::file);
    const FileReference png = referenceOf("i1", FileSource::backend(locatorOf("bot", "s", "h")), "image/png");
    const QString key = FileRepository::cacheKey(png);
    EXPECT_EQ(FileRepository::cacheFileName(png, FileRepresentation::original),
              FileRepository::hashedFileName(key, "image/png"));
    EXPECT_TRUE(FileRepository::cacheFileName(png, FileRepresentation::preview).endsWith(".jpg"));
    // The suffix goes into the hashed text, so the preview's name differs from the original's in
    // the hash as well as the extension. An image preview takes the JPEG extension whatever the
    // original's type.
    EXPECT_EQ(FileRepository::cacheFileName(png, FileRepresentation::preview),
              FileRepository::hashedFileName(key + ":preview", "image/jpeg"));
    // A reference of kind file keeps its own type's extension for the preview.
    EXPECT_TRUE(FileRepository::cacheFileName(pdf, FileRepresentation::preview).endsWith(".pdf"));
    // The same bot file shown under two ids is stored once.
    FileReference other = png;
    // The key of a bot file comes from its locator alone, so changing the id leaves the name as it
    // was.
    other.id = "i2";
    EXPECT_EQ(FileRepository::cacheFileName(other, FileRepresentation::original),
              FileRepository::cacheFileName(png, FileRepresentation::original));
}

TEST(FileRepositoryNaming, HostileIdsHandlesAndURLsStayInsideTheFolders)
{
    const QStringList hostile{"/", "..", ".", "../../etc/passwd", QString(QChar(u'\0')), "a/../../b", ""};
    // Only 32 hex digits, one dot and a plain extension can match, which rules out separators and
    // parent steps.
    const QRegularExpression hashed(QStringLiteral("^[0-9a-f]{32}\\.[a-z0-9]+$"));
    for (const QString &text : hostile) {
        // The text is also passed as the MIME type, because the extension is derived from that and
        // must not carry it into the name either.
        const QList<FileReference> references{
            referenceOf(text, FileSource::backend(locatorOf(text, text, text)), text),
            referenceOf(text, FileSource::remote(QUrl("https://example.com/" + text)), text),
            referenceOf(text, FileSource::unavailable(), text),
            referenceOf(text, FileSource::local(text), text),
        };
        for (const FileReference &reference : references) {
            for (const auto representation : {FileRepresentation::original, FileRepresentation::preview}) {
                EXPECT_TRUE(hashed.match(FileRepository::cacheFileName(reference, representation)).hasMatch());
            }
            // A local name that is not bare names no file at all.
            EXPECT_FALSE(FileRepository::fileURL(reference));
            EXPECT_FALSE(FileRepository::isOnDisk(reference));
        }
        EXPECT_FALSE(FileRepository::isBareFileName(text));
    }
    // A damaged chat file cannot reach a file beside the media folder.
    writeTestFile(FileRepository::mediaFolder() + "/../outside.txt", "secret");
    // The target was really written above, so an empty result comes from refusing the name and not
    // from a missing file.
    EXPECT_FALSE(FileRepository::fileURL(referenceOf("o", FileSource::local("../outside.txt"))));
    EXPECT_TRUE(FileRepository::isBareFileName("name.png"));
    // A leading dot alone does not disqualify a name, unlike "." and ".." in the list above.
    EXPECT_TRUE(FileRepository::isBareFileName(".hidden"));
}

TEST_F(FileRepositoryLoads, ConcurrentLoadsShareOneFetchAndStoreTheFile)
{
    const QByteArray png = transparentPNG(30, 20);
    bot.answer = [png] { return png; };
    SignalCounter versions(&repository, &FileRepository::versionChanged);
    SignalCounter loads(&repository, &FileRepository::loadsChanged);

    const auto first = repository.load(image, FileRepresentation::original, bot.loader());
    // The second call joins the load in progress and gets a handle of its own, so both can be
    // awaited while the count stays at one.
    const auto second = repository.load(image, FileRepresentation::original, bot.loader());
    EXPECT_EQ(repository.loadCount(), 1);
    finish(first);
    finish(second);

    EXPECT_EQ(bot.calls, 1);
    EXPECT_EQ(fileRepositoryContents(cachePath(image, FileRepresentation::original)), png);
    EXPECT_EQ(repository.version(), 1);
    EXPECT_EQ(versions.count, 1);
    EXPECT_EQ(repository.loadCount(), 0);
    // One change when the load begins and one when it ends; the joined call adds none.
    EXPECT_EQ(loads.count, 2);
    EXPECT_FALSE(repository.hasFailed(image));
    // On disk now: nothing more to load, in either representation.
    EXPECT_FALSE(repository.load(image, FileRepresentation::original, bot.loader()));
    // A stored original also satisfies a request for the preview, so no handle is returned.
    EXPECT_FALSE(repository.load(image, FileRepresentation::preview, bot.loader()));
}

TEST_F(FileRepositoryLoads, ImagePreviewsAreStoredAsJPEG)
{
    bot.answer = [] { return transparentPNG(2000, 1000); };
    finish(repository.load(image, FileRepresentation::preview, bot.loader()));
    EXPECT_EQ(bot.asked, QList<FileRepresentation>{FileRepresentation::preview});

    QBuffer buffer;
    buffer.setData(fileRepositoryContents(cachePath(image, FileRepresentation::preview)));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    // The longer side is reduced to 1024 and the other follows in proportion: 1000 × 1024 / 2000 =
    // 512.
    EXPECT_EQ(reader.size(), QSize(1024, 512));
    EXPECT_FALSE(QFile::exists(cachePath(image, FileRepresentation::original)));
    // A cached preview does not stand in for the original.
    bot.answer = [] { return transparentPNG(20, 10); };
    finish(repository.load(image, FileRepresentation::original, bot.loader()));
    EXPECT_EQ(bot.calls, 2);
}

TEST_F(FileRepositoryLoads, TransientFailuresAreRetriedTwiceOnTheClock)
{
    bot.answer = []() -> QByteArray { throw BackendError::unreachable("gone"); };
    SignalCounter failures(&repository, &FileRepository::failuresChanged);
    const auto handle = repository.load(image, FileRepresentation::original, bot.loader());
    ASSERT_TRUE(handle);
    EXPECT_EQ(failures.count, 1); // cleared at the start, even when there was nothing to clear
    EXPECT_EQ(bot.calls, 1);
    // The first retry is due 250 ms after the first failure and the second 750 ms after the next.
    // Stopping 1 ms short of each delay pins both sides of the limit.
    advance(249ms);
    EXPECT_EQ(bot.calls, 1);
    advance(1ms);
    EXPECT_EQ(bot.calls, 2);
    advance(749ms);
    EXPECT_EQ(bot.calls, 2);
    // A failure between attempts is not reported; the reference counts as failed only once the
    // last attempt has failed.
    EXPECT_FALSE(repository.hasFailed(image));
    advance(1ms);
    finish(handle);
    EXPECT_EQ(bot.calls, 3);
    EXPECT_TRUE(repository.hasFailed(image));
    // The version also rises when a load fails for good, although nothing was stored.
    EXPECT_EQ(repository.version(), 1);
    EXPECT_EQ(failures.count, 2);
    EXPECT_EQ(repository.loadCount(), 0);
}

TEST_F(FileRepositoryLoads, FinalFailuresAreNotRetried)
{
    // The first two answers throw errors that are final by kind. The last two return bytes, which
    // are then rejected, one of them a small PNG whose header declares 30000 by 30000 pixels.
    const std::function<QByteArray()> answers[] = {
        []() -> QByteArray { throw ResponsesTransportError("nemba:file_not_found", "No such file."); },
        []() -> QByteArray { throw BackendError::badResponse("bad"); },
        // Bytes that are no image fail the content check.
        [] { return QByteArray("<html></html>"); },
        [] { return decompressionBombPNG(); },
    };
    int expectedCalls = 0;
    for (const auto &answer : answers) {
        bot.answer = answer;
        finish(repository.load(image, FileRepresentation::original, bot.loader()));
        // An earlier failure does not block a new load of the same reference, and each round adds
        // exactly one call.
        EXPECT_EQ(bot.calls, ++expectedCalls);
        EXPECT_TRUE(repository.hasFailed(image));
    }
    EXPECT_EQ(repository.version(), 4);
    // No timer left means that no retry is still waiting on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(FileRepositoryLoads, RetryableErrorsTable)
{
    // The parameter is auto so that the exception pointer holds the concrete error type, which a
    // conversion to a common base would slice away.
    const auto retryable = [](auto error) { return FileRepository::isRetryable(std::make_exception_ptr(error)); };
    EXPECT_TRUE(retryable(BackendError::server("x")));
    EXPECT_TRUE(retryable(BackendError::unreachable("x")));
    EXPECT_FALSE(retryable(BackendError::badResponse("x")));
    EXPECT_FALSE(retryable(BackendError::unsupported("x")));
    EXPECT_FALSE(retryable(BackendError::notConfigured("x")));
    EXPECT_FALSE(retryable(BackendError::invalidEndpoint()));
    for (const char *code : {"nemba:bad_file_reply", "nemba:file_invalid", "nemba:file_not_found",
                             "nemba:file_too_large", "nemba:file_unavailable"}) {
        EXPECT_FALSE(retryable(ResponsesTransportError(code, "x"))) << code;
    }
    // Retrying is the default: a transport code outside the final ones above, and even a plain
    // runtime_error, counts as transient.
    EXPECT_TRUE(retryable(ResponsesTransportError("nemba:network", "x")));
    EXPECT_TRUE(retryable(NetworkError(QNetworkReply::TimeoutError, "x")));
    EXPECT_TRUE(retryable(std::runtime_error("x")));
    // Cancellation is final in both its forms; a retry would restart work that was called off.
    EXPECT_FALSE(retryable(CancellationError()));
    EXPECT_FALSE(retryable(NetworkError(QNetworkReply::OperationCanceledError, "x")));
}

TEST_F(FileRepositoryLoads, SourcesWithoutRemoteFailAtOnce)
{
    const FileReference references[] = {
        referenceOf("l1", FileSource::local("missing.png")),
        referenceOf("u1", FileSource::unavailable()),
    };
    for (const FileReference &reference : references) {
        const qint64 version = repository.version();
        const auto handle = repository.load(reference, FileRepresentation::original, bot.loader());
        ASSERT_TRUE(handle);
        // A finished handle differs from no handle: the load was attempted and failed at once,
        // whereas no handle means there was nothing to load.
        EXPECT_TRUE(handle->isFinished());
        EXPECT_EQ(repository.loadCount(), 0);
        EXPECT_TRUE(repository.hasFailed(reference));
        EXPECT_EQ(repository.version(), version + 1);
    }
    EXPECT_EQ(bot.calls, 0);
}

TEST_F(FileRepositoryLoads, FailuresClearOnANewLoadAndOnAnyStore)
{
    bot.answer = []() -> QByteArray { throw BackendError::badResponse("bad"); };
    finish(repository.load(image, FileRepresentation::original, bot.loader()));
    // Failures are kept per representation, and hasFailed reports true while either one remains.
    finish(repository.load(image, FileRepresentation::preview, bot.loader()));
    EXPECT_TRUE(repository.hasFailed(image));

    // A new attempt of the preview clears its own failure, not the original's.
    bot.answer = [] { return transparentPNG(10, 10); };
    const auto handle = repository.load(image, FileRepresentation::preview, bot.loader());
    EXPECT_TRUE(repository.hasFailed(image));
    finish(handle);
    // The stored preview clears the original's failure too.
    EXPECT_FALSE(repository.hasFailed(image));
    // The failure is gone but the original is still not stored, so a load starts again.
    EXPECT_TRUE(repository.load(image, FileRepresentation::original, bot.loader()));
}

TEST_F(FileRepositoryLoads, AFileAlreadyStoredWins)
{
    bot.answer = [] { return QByteArray("new bytes"); };
    // A clock of its own holds the bot's answer back without moving the repository's clock, which
    // opens a gap for the other write.
    ManualClock gate;
    bot.gate = &gate;
    const FileReference document = referenceOf("d1", FileSource::backend(locatorOf("bot", "s", "h")),
                                               "application/pdf", FileReference::Kind::file);
    const auto handle = repository.load(document, FileRepresentation::original, bot.loader());
    ASSERT_FALSE(handle->isFinished());
    // Another load with the same source stored it meanwhile.
    writeTestFile(cachePath(document, FileRepresentation::original), "first bytes");
    gate.advance(1ms);
    finish(handle);
    EXPECT_EQ(fileRepositoryContents(cachePath(document, FileRepresentation::original)), "first bytes");
    // Finding the file already there is neither a change nor a failure: the version stays and the
    // stored bytes are kept.
    EXPECT_EQ(repository.version(), 0);
    EXPECT_FALSE(repository.hasFailed(document));
}

TEST_F(FileRepositoryLoads, RemoteTimeOutIsRetried)
{
    FakeHttpServer server(FakeHttpServer::Scheme::https);
    const QByteArray png = transparentPNG(12, 12);
    // Two answers for one path are used in order, so the first request hangs and the retry gets
    // the image.
    server.route("GET", "/a.png", FakeHttpResponse::noAnswer());
    server.route("GET", "/a.png", FakeHttpResponse::bytes(200, png, "image/png"));
    // Long enough for a TLS handshake on a loaded machine, so the first attempt
    // reaches the server before it times out.
    FileRepository impatient(clock, RemoteDownloadLimits{1500ms});
    const FileReference remote = referenceOf("r1", FileSource::remote(server.url("/a.png")));

    // A remote source is downloaded by the repository itself, so an empty loader is enough.
    const auto handle = impatient.load(remote, FileRepresentation::original, {});
    ASSERT_TRUE(server.waitForRequests(1));
    // The time-out ends the first attempt; the retry waits on the clock.
    ASSERT_TRUE(waitUntil([this] { return clock.pendingTimers() == 1; }));
    advance(250ms);
    finish(handle);
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(fileRepositoryContents(cachePath(remote, FileRepresentation::original)), png);
    EXPECT_FALSE(impatient.hasFailed(remote));
}

TEST(FileRepositoryLookups, OriginalsPreviewsAndLocalFiles)
{
    resetFileRepository();
    const FileReference local = referenceOf("l1", FileSource::local("photo.png"));
    writeTestFile(mediaPathOf("photo.png"), "media");
    writeTestFile(cachePath(local, FileRepresentation::original), "cached");
    // With a file in both folders the media folder wins; the cached copy is used only once the
    // media file is gone.
    EXPECT_EQ(FileRepository::fileURL(local), mediaPathOf("photo.png"));
    QFile::remove(mediaPathOf("photo.png"));
    EXPECT_EQ(FileRepository::fileURL(local), cachePath(local, FileRepresentation::original));

    FileReference botImage = referenceOf("b1", FileSource::backend(locatorOf("bot", "s", "h")));
    writeTestFile(cachePath(botImage, FileRepresentation::preview), "preview");
    // Only an original counts here, while displayURL accepts the preview in its place.
    EXPECT_FALSE(FileRepository::fileURL(botImage));
    EXPECT_EQ(FileRepository::displayURL(botImage), cachePath(botImage, FileRepresentation::preview));
    EXPECT_TRUE(FileRepository::isOnDisk(botImage));
    EXPECT_FALSE(FileRepository::canLoad(botImage));
    EXPECT_FALSE(FileRepository::inlineAttachment(botImage));

    writeTestFile(cachePath(botImage, FileRepresentation::original), "original");
    const auto attachment = FileRepository::inlineAttachment(botImage);
    ASSERT_TRUE(attachment);
    // The reference has no name yet, so the attachment gets the fallback name "attachment".
    EXPECT_EQ(*attachment, (BackendAttachment{"b1", "image/png", "attachment",
                                              BackendAttachment::Delivery::inline_("original")}));
    botImage.name = "named.png";
    EXPECT_EQ(FileRepository::inlineAttachment(botImage)->name, "named.png");

    const FileReference remote = referenceOf("r1", FileSource::remote(QUrl("https://example.com/x.png")));
    EXPECT_FALSE(FileRepository::isOnDisk(remote));
    EXPECT_TRUE(FileRepository::canLoad(remote));
    const FileReference nowhere = referenceOf("u1", FileSource::unavailable());
    EXPECT_FALSE(FileRepository::isOnDisk(nowhere));
    EXPECT_FALSE(FileRepository::canLoad(nowhere));
    EXPECT_FALSE(FileRepository::canLoad(referenceOf("l2", FileSource::local("gone.png"))));
}

TEST(FileRepositoryLookups, KnownPixelSizePrefersTheReferencesOwn)
{
    resetFileRepository();
    FileReference sized = referenceOf("p1", FileSource::backend(locatorOf("bot", "s", "h")));
    sized.pixelSize = QSizeF(10, 20);
    // The size is remembered for the source rather than the id, which is why "p2" with the same
    // locator finds it below.
    FileRepository::recordPixelSize(sized);
    FileReference unsized = sized;
    unsized.id = "p2";
    unsized.pixelSize.reset();
    EXPECT_EQ(FileRepository::knownPixelSize(unsized), QSizeF(10, 20));
    FileReference other = unsized;
    other.pixelSize = QSizeF(3, 4);
    // The reference's own 3 by 4 takes precedence over the 10 by 20 recorded for the same source.
    EXPECT_EQ(FileRepository::knownPixelSize(other), QSizeF(3, 4));
    EXPECT_FALSE(FileRepository::knownPixelSize(referenceOf("p3", FileSource::unavailable())));
}
