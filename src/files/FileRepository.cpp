/*
 * Keeps the files of chats in a media folder and a cache folder, and answers lookups by asking the
 * disk. A load joins one already running for the same key; otherwise it fetches with retries,
 * stores the bytes atomically and bumps a version so that views look again. Pixel sizes sit in
 * process-wide tables behind mutexes, because worker threads share them, while the sets of loads
 * and failures have no lock. The sweep deletes what no reference names, so code that writes into
 * either folder has to note the path first.
 */
#include "FileRepository.h"

#include "AttachmentIntake.h"
#include "BackendError.h"
#include "FilePreview.h"
#include "FileTypes.h"
#include "ImageSource.h"
#include "LinkCharacterSet.h"
#include "RemoteAttachment.h"
#include "ResponsesTransportError.h"
#include "ThumbnailProgram.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/text/HexText.h"
#include "foundation/text/Text.h"
#include "services/SerialFileWriter.h"
#include "services/StorageRoots.h"
#include "SweepProtection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace nemba {

namespace {

// Each guarded by its own mutex; no code path holds both.
struct SizeTables
{
    QMutex pixelMutex;
    FileRepository::PixelSizes pixelSizes;
    QMutex layoutMutex;
    // A stored none is an answer too: the size was asked for before it was known. A missing entry
    // means that the key has not been asked for yet.
    QHash<QString, std::optional<QSizeF>> layoutSizes;
};

SizeTables &sizeTables()
{
    // Built on first use, which the language makes thread-safe, so a worker and the main thread
    // may both be the first to call.
    static SizeTables tables;
    return tables;
}

std::optional<QSizeF> cachedPixelSize(const QString &key)
{
    SizeTables &tables = sizeTables();
    const QMutexLocker locker(&tables.pixelMutex);
    const auto found = tables.pixelSizes.constFind(key);
    if (found == tables.pixelSizes.cend())
        return std::nullopt;
    return *found;
}

QString madeFolder(const QString &path)
{
    // A failure shows later, as a write that fails.
    QDir().mkpath(path);
    return path;
}

// The id percent-encoded to the link character set; as it is when that gives nothing.
QString encodedPart(const QString &text)
{
    const QString encoded = percentEncodedWithLinkCharacterSet(text);
    return encoded.isEmpty() ? text : encoded;
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// The media file a local reference names, when its name is safe to join.
std::optional<QString> mediaPath(const FileReference &reference)
{
    // A name that fails the check counts as no media file, so lookups fall through to the cache
    // instead of joining it to the folder.
    const std::optional<QString> name = reference.fileName();
    if (!name || !FileRepository::isBareFileName(*name))
        return std::nullopt;
    return FileRepository::mediaFolder() + QLatin1Char('/') + *name;
}

// The parameters are taken by value because the coroutine frame has to own them across its waits.
// One call is one attempt; fetch decides whether another follows.
QCoro::Task<QByteArray> fetchOnce(FileReference reference, FileRepresentation representation,
                                  FileRepository::Loader loader, RemoteDownloadLimits downloadLimits)
{
    switch (reference.source.kind()) {
    case FileSource::Kind::backend: {
        QByteArray data = co_await loader(*reference.source.locator(), representation);
        auto check = [data, mimeType = reference.mimeType] { validateRemoteAttachment(data, mimeType, std::nullopt); };
        co_await runDetached<void>(std::move(check));
        co_return data;
    }
    case FileSource::Kind::remote:
        co_return co_await downloadRemoteAttachment(*reference.source.url(), reference.mimeType, {}, downloadLimits);
    case FileSource::Kind::local:
    case FileSource::Kind::unavailable:
        break;
    }
    // Local and unavailable sources end here without having waited. This has to stay an error that
    // isRetryable turns down, since load counts on such a task being finished when startTask
    // returns.
    throw BackendError::badResponse(QStringLiteral("The file has no remote source."));
}

// Finds a quoted value in either quote style, whatever the case of the name: width = '24px' gives
// 24px. An empty value counts as absent, since the group needs at least one character.
std::optional<QString> svgAttribute(const QString &tag, const QString &name)
{
    const QRegularExpression expression(QStringLiteral("\\b") + QRegularExpression::escape(name)
                                            + QStringLiteral(R"(\s*=\s*["']([^"']+)["'])"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(tag);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// The preview comes last because its size is that of the scaled copy: a 4000 by 2000 image known
// only by its preview measures 1024 by 512, which still has the right shape.
std::optional<QString> firstFileOnDisk(const FileReference &reference)
{
    if (const auto media = mediaPath(reference); media && exists(*media))
        return media;
    if (auto original = FileRepository::cachedURL(reference, FileRepresentation::original))
        return original;
    return FileRepository::cachedURL(reference, FileRepresentation::preview);
}

std::optional<QSizeF> measureSVG(const QString &path)
{
    // Only the start of the file is read, so the root tag has to close within the first 65,536
    // bytes to be measured.
    constexpr qint64 kWindow = 65'536;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kWindow);
    // The decoder keeps state, so a character cut in two at the end of the window is held back
    // rather than reported as an error. Bytes that are not UTF-8 do give an error, and no size.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return FileRepository::svgPixelSize(text);
}

} // namespace

size_t qHash(const FileRepository::LoadKey &key, size_t seed)
{
    return qHashMulti(seed, key.id, key.source, rawValue(key.representation));
}

size_t qHash(const FileRepository::CacheRebindBatch::Entry &entry, size_t seed)
{
    return qHashMulti(seed, entry.old, entry.new_);
}

FileRepository::FileRepository(Clock &clock, RemoteDownloadLimits downloadLimits, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_downloadLimits(downloadLimits)
{
}

FileRepository::~FileRepository() = default;

FileRepository &FileRepository::shared()
{
    // Left allocated at exit, so no static destructor takes it down while other code may still
    // refer to it.
    static auto *instance = new FileRepository(Clock::system());
    return *instance;
}

// --- Folders and naming ---

QString FileRepository::mediaFolder()
{
    // The path is worked out and the folder made once per process, on the first call, which may
    // come from a worker thread.
    static const QString folder = madeFolder(applicationSupportRoot() + QStringLiteral("/Media"));
    return folder;
}

QString FileRepository::cacheFolder()
{
    static const QString folder = madeFolder(cachesRoot() + QStringLiteral("/Files"));
    return folder;
}

// Bot files are keyed by bot, session and handle and remote ones by address, so references with
// different ids share one cached copy. Local and unavailable files have only their own id to go
// by. The key is hashed into the file name, so changing its form makes files already cached
// impossible to find.
QString FileRepository::cacheKey(const FileReference &reference)
{
    const FileSource &source = reference.source;
    switch (source.kind()) {
    case FileSource::Kind::backend: {
        const DeferredFileLocator locator = *source.locator();
        return QStringLiteral("backend/") + encodedPart(locator.backendID.rawValue) + QLatin1Char('/')
            + encodedPart(locator.sessionID) + QLatin1Char('/') + encodedPart(locator.handle.rawValue);
    }
    case FileSource::Kind::remote:
        return QStringLiteral("remote/") + source.url()->toString(QUrl::FullyEncoded);
    case FileSource::Kind::local:
        return QStringLiteral("local/") + encodedPart(reference.id);
    case FileSource::Kind::unavailable:
        break;
    }
    return QStringLiteral("unavailable/") + encodedPart(reference.id);
}

QString FileRepository::hashedFileName(const QString &key, const QString &mimeType)
{
    // The digest depends on the key alone; the MIME type adds nothing but the extension.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return digestPrefixHexString(digest, 16) + QLatin1Char('.') + fileExtensionForMimeType(mimeType);
}

QString FileRepository::cacheFileName(const FileReference &reference, FileRepresentation representation)
{
    const QString key = cacheKey(reference);
    if (representation == FileRepresentation::original)
        return hashedFileName(key, reference.mimeType);
    // Without the suffix a JPEG original and its preview would hash to the same name, and
    // whichever was stored first would stand in for the other.
    const QString previewKey = key + QStringLiteral(":preview");
    return hashedFileName(previewKey, reference.isImage() ? previewMimeType : reference.mimeType);
}

// Gives a path, despite the name. The disk is asked at each call, so there is no index to update
// when a file is stored or swept.
std::optional<QString> FileRepository::cachedURL(const FileReference &reference, FileRepresentation representation)
{
    const QString path = cacheFolder() + QLatin1Char('/') + cacheFileName(reference, representation);
    if (!exists(path))
        return std::nullopt;
    return path;
}

// Unlike mergePixelSizes this replaces an earlier size without announcing a new version. The key
// is built before the lock is taken, to hold it briefly.
void FileRepository::recordPixelSize(const FileReference &reference)
{
    if (!reference.pixelSize)
        return;
    const QString key = cacheKey(reference);
    SizeTables &tables = sizeTables();
    const QMutexLocker locker(&tables.pixelMutex);
    tables.pixelSizes.insert(key, *reference.pixelSize);
}

bool FileRepository::isBareFileName(const QString &name)
{
    return isPlainFileName(name);
}

// --- Loads ---

std::optional<TaskHandle<>> FileRepository::load(const FileReference &reference, FileRepresentation representation,
                                                 Loader loader)
{
    const LoadKey key{reference.id, reference.source, representation};
    // An original on disk also satisfies a request for the preview, but a cached preview does not
    // satisfy a request for the original.
    const bool onDisk = representation == FileRepresentation::original
        ? fileURL(reference).has_value()
        : (fileURL(reference) || cachedURL(reference, FileRepresentation::preview));
    if (onDisk)
        return std::nullopt;
    // The caller joins the load under way; the loader it passed is dropped unused.
    if (const auto running = m_loads.constFind(key); running != m_loads.cend())
        return *running;

    // A new attempt starts fresh: hasFailed turns false while it runs.
    m_failures.remove(key);
    Q_EMIT failuresChanged();

    // A weak pointer, since the repository may be destroyed while the load waits. What runs after
    // a wait has to test it before touching a member.
    QPointer<FileRepository> self(this);
    TaskHandle<> handle = startTask(
        [self, key, reference, representation, loader = std::move(loader)](CancellationToken) {
            return runLoad(self, key, reference, representation, loader);
        });
    // A load that cannot start (no remote source) has already ended and
    // recorded its failure; only a running one is listed.
    if (!handle.isFinished()) {
        // A load that ended inside startTask has already tried to remove its key. Listing it now
        // would leave the key here for good, and each later call would be given the finished
        // handle.
        m_loads.insert(key, handle);
        Q_EMIT loadsChanged();
    }
    return handle;
}

QCoro::Task<> FileRepository::runLoad(QPointer<FileRepository> self, LoadKey key, FileReference reference,
                                      FileRepresentation representation, Loader loader)
{
    if (!self)
        co_return;
    // Taken out before the first wait, because self may be gone during the fetch. The clock is
    // held by reference and so has to outlive the running loads.
    Clock &clock = self->m_clock;
    const RemoteDownloadLimits downloadLimits = self->m_downloadLimits;
    bool failed = false;
    try {
        QByteArray data = co_await fetch(clock, downloadLimits, reference, representation, std::move(loader));
        // A false from store becomes an exception so that failed fetches and failed writes share
        // one path. The handler takes everything, cancellation included, and nothing leaves this
        // coroutine as an error.
        if (!co_await store(self, std::move(data), reference, representation))
            throw BackendError::unreachable(QStringLiteral("The file could not be saved."));
    } catch (...) {
        // The views learn of it from hasFailed; the error itself is not shown.
        failed = true;
    }
    if (!self)
        co_return;
    // Only the failing path bumps the version here, since store has already done so after a write.
    // The failure is recorded before the load is unlisted, so a listener to loadsChanged finds
    // hasFailed up to date.
    if (failed) {
        self->m_failures.insert(key);
        Q_EMIT self->failuresChanged();
        self->bumpVersion();
    }
    if (self->m_loads.remove(key))
        Q_EMIT self->loadsChanged();
}

QCoro::Task<QByteArray> FileRepository::fetch(Clock &clock, RemoteDownloadLimits downloadLimits,
                                              FileReference reference, FileRepresentation representation,
                                              Loader loader)
{
    // There is one attempt more than there are delays: with two delays, attempts 0 and 1 wait and
    // go round again, and attempt 2 rethrows. The loader is copied into each attempt, so it stays
    // usable for the next.
    for (std::size_t attempt = 0;; ++attempt) {
        // Carried out of the handler because the language does not allow co_await inside a catch
        // block, and the delay below needs one.
        std::exception_ptr error;
        try {
            co_return co_await fetchOnce(reference, representation, loader, downloadLimits);
        } catch (...) {
            error = std::current_exception();
        }
        if (attempt == retryDelays.size() || !isRetryable(error))
            std::rethrow_exception(error);
        co_await sleepUntil(clock, clock.now() + retryDelays[attempt]);
    }
}

QCoro::Task<bool> FileRepository::store(QPointer<FileRepository> self, QByteArray data, FileReference reference,
                                        FileRepresentation representation)
{
    // The first stored copy wins.
    if (cachedURL(reference, representation))
        co_return true;
    // The cache name of an image preview has the JPEG extension, so whatever the bot sent is
    // turned into a JPEG first. Bytes that cannot be decoded make the load fail. Previews of other
    // files are stored as received.
    if (representation == FileRepresentation::preview && reference.isImage()) {
        auto makePreview = [data] { return makePreviewJPEG(data); };
        const std::optional<QByteArray> preview = co_await runDetached<std::optional<QByteArray>>(std::move(makePreview));
        if (!preview)
            co_return false;
        data = *preview;
    }
    const QString path = cacheFolder() + QLatin1Char('/') + cacheFileName(reference, representation);
    // Noted before the write starts, so that a sweep running at the same time leaves the new file
    // alone.
    sweepProtection::noteWrite(path);
    auto write = [path, data] { return SerialFileWriter::writeAtomically(path, data); };
    const bool written = co_await runDetached<bool>(std::move(write));
    if (!written)
        co_return false;
    // The file is kept even when the repository is gone. Failures of both representations are
    // cleared, because hasFailed looks at both and a stored file means there is something to show.
    if (self) {
        bool cleared = self->m_failures.remove(LoadKey{reference.id, reference.source, FileRepresentation::original});
        cleared |= self->m_failures.remove(LoadKey{reference.id, reference.source, FileRepresentation::preview});
        if (cleared)
            Q_EMIT self->failuresChanged();
        self->bumpVersion();
    }
    co_return true;
}

void FileRepository::bumpVersion()
{
    ++m_version;
    Q_EMIT versionChanged();
}

bool FileRepository::hasFailed(const FileReference &reference) const
{
    // A file on disk outranks a recorded failure: when the original fails to load but a preview is
    // cached, this is false.
    if (fileURL(reference) || cachedURL(reference, FileRepresentation::preview))
        return false;
    return m_failures.contains(LoadKey{reference.id, reference.source, FileRepresentation::preview})
        || m_failures.contains(LoadKey{reference.id, reference.source, FileRepresentation::original});
}

bool FileRepository::isRetryable(std::exception_ptr error)
{
    // A null pointer and a cancellation end the retries at once.
    if (!error || isCancellation(error))
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &backendError) {
        // These two kinds may pass with time. A backend error of another kind is final, since
        // asking again would meet the same answer.
        return backendError.kind() == BackendError::Kind::server
            || backendError.kind() == BackendError::Kind::unreachable;
    } catch (const ResponsesTransportError &transportError) {
        // With these codes the reply itself rules the file out. Other transport errors are
        // retried, and so is an exception of a type not handled here.
        static const QSet<QString> finalCodes{
            QStringLiteral("nemba:bad_file_reply"),   QStringLiteral("nemba:file_invalid"),
            QStringLiteral("nemba:file_not_found"),   QStringLiteral("nemba:file_too_large"),
            QStringLiteral("nemba:file_unavailable"),
        };
        return !finalCodes.contains(transportError.code());
    } catch (...) {
        return true;
    }
}

// --- Lookups ---

std::optional<QString> FileRepository::fileURL(const FileReference &reference)
{
    if (const auto media = mediaPath(reference); media && exists(*media))
        return media;
    return cachedURL(reference, FileRepresentation::original);
}

std::optional<QString> FileRepository::displayURL(const FileReference &reference)
{
    if (auto original = fileURL(reference))
        return original;
    return cachedURL(reference, FileRepresentation::preview);
}

bool FileRepository::isOnDisk(const FileReference &reference)
{
    return displayURL(reference).has_value();
}

bool FileRepository::canLoad(const FileReference &reference)
{
    // A cached preview is enough to make this false, although load would still fetch the original
    // when asked for it.
    if (isOnDisk(reference))
        return false;
    const FileSource::Kind kind = reference.source.kind();
    return kind == FileSource::Kind::backend || kind == FileSource::Kind::remote;
}

std::optional<QSizeF> FileRepository::knownPixelSize(const FileReference &reference)
{
    if (reference.pixelSize)
        return reference.pixelSize;
    return cachedPixelSize(cacheKey(reference));
}

std::optional<BackendAttachment> FileRepository::inlineAttachment(const FileReference &reference)
{
    const std::optional<QString> path = fileURL(reference);
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll gives back what it got before an error, so without this test a truncated file could
    // be sent as if it were whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return BackendAttachment{reference.id, reference.mimeType, reference.name.value_or(QStringLiteral("attachment")),
                             BackendAttachment::Delivery::inline_(std::move(bytes))};
}

// --- Sizes and thumbnails ---

std::optional<QSizeF> FileRepository::layoutPixelSize(const FileReference &reference)
{
    // The first answer for a key is kept, none included, so that a layout does not shift when the
    // size is learned later. If a picture is asked for before it is measured, it stays at none
    // here until a sweep drops the key, while knownPixelSize gives the new size.
    const QString key = cacheKey(reference);
    // Looked up before the layout lock is taken, so that the two mutexes are not held together.
    const std::optional<QSizeF> candidate = reference.pixelSize ? reference.pixelSize : cachedPixelSize(key);
    SizeTables &tables = sizeTables();
    const QMutexLocker locker(&tables.layoutMutex);
    const auto found = tables.layoutSizes.constFind(key);
    if (found != tables.layoutSizes.cend())
        return *found;
    tables.layoutSizes.insert(key, candidate);
    return candidate;
}

void FileRepository::mergePixelSizes(const PixelSizes &sizes)
{
    bool changed = false;
    {
        SizeTables &tables = sizeTables();
        const QMutexLocker locker(&tables.pixelMutex);
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
            const auto found = tables.pixelSizes.constFind(it.key());
            // Exact: a size that differs in the last bit is new.
            if (found != tables.pixelSizes.cend() && found->width() == it->width()
                && found->height() == it->height()) {
                continue;
            }
            tables.pixelSizes.insert(it.key(), *it);
            changed = true;
        }
    }
    // Announced after the lock is released: a listener called directly may read the sizes again,
    // and the mutex is not recursive, so it would block itself. Unchanged sizes announce nothing,
    // which spares the views a pointless update.
    if (changed)
        shared().bumpVersion();
}

std::optional<QSizeF> FileRepository::imagePixelSize(QImageReader &source)
{
    // A header that cannot be read gives an invalid size of -1 by -1, which the test below rejects
    // along with zero sides.
    const QSize size = source.size();
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return QSizeF(size);
}

std::optional<FileRepository::Thumbnail> FileRepository::makeThumbnail(QImageReader &source, qreal maximumPixelSize)
{
    // The cap comes before the conversion, so a huge request cannot overflow the int. The bound is
    // rounded down but is at least 1: 256.7 gives 256 and 0.4 gives 1.
    const int bound = std::max(1, int(std::floor(std::min(maximumPixelSize, qreal(1 << 20)))));
    const std::optional<QSizeF> pixelSize = imagePixelSize(source);
    source.setAutoTransform(true);
    // The decoder scales the stored picture; the rotation comes after.
    const QSize stored = source.size();
    // Smaller pictures are not scaled up. A very thin one would lose a side to rounding, which
    // expandedTo prevents: 5000 by 2 at a bound of 100 gives 100 by 0, raised to 100 by 1.
    if (stored.isValid() && std::max(stored.width(), stored.height()) > bound)
        source.setScaledSize(stored.scaled(bound, bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = source.read();
    if (image.isNull())
        return std::nullopt;
    // Catches pictures whose size was not known before decoding, for which the step above was
    // skipped.
    if (std::max(image.width(), image.height()) > bound)
        image = image.scaled(bound, bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return Thumbnail{std::move(image), pixelSize};
}

std::optional<QSizeF> FileRepository::svgPixelSize(const QString &text)
{
    // Only the first svg tag is looked at, up to the next closing bracket. Text without a complete
    // tag has no size.
    const qsizetype start = text.indexOf(QLatin1String("<svg"), 0, Qt::CaseInsensitive);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = text.indexOf(QLatin1Char('>'), start);
    if (end < 0)
        return std::nullopt;
    const QString tag = text.mid(start, end - start + 1);

    // The view box is preferred because it is there even when the width is relative: viewBox="0 0
    // 24 12" with width="100%" gives 24 by 12.
    if (const std::optional<QString> viewBox = svgAttribute(tag, QStringLiteral("viewBox"))) {
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        QList<double> numbers;
        // Commas and blanks both separate, so "0,0,300,150" and "0 0 300 150" read alike. Pieces
        // that are no numbers are left out, and unless four numbers remain the width and height
        // attributes are tried instead.
        for (const QString &piece : viewBox->split(separators, Qt::SkipEmptyParts)) {
            bool ok = false;
            const double number = piece.toDouble(&ok);
            if (ok)
                numbers.append(number);
        }
        if (numbers.size() == 4 && numbers[2] > 0 && numbers[3] > 0)
            return QSizeF(numbers[2], numbers[3]);
    }
    const std::optional<double> width = svgLength(svgAttribute(tag, QStringLiteral("width")));
    const std::optional<double> height = svgLength(svgAttribute(tag, QStringLiteral("height")));
    if (width && height && *width > 0 && *height > 0)
        return QSizeF(*width, *height);
    return std::nullopt;
}

std::optional<double> FileRepository::svgLength(const std::optional<QString> &value)
{
    // A percentage is relative to a page that is not known here, so it counts as no length.
    if (!value || value->contains(QLatin1Char('%')))
        return std::nullopt;
    qsizetype first = 0;
    qsizetype last = value->size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && isBlank(value->at(first)))
        ++first;
    while (last > first && isBlank(value->at(last - 1)))
        --last;
    // Takes the leading run of digits, dots and signs and drops the unit without converting it: "
    // 24.5px" gives 24.5. For "auto" the run is empty, the conversion fails and there is no
    // length.
    qsizetype runEnd = first;
    while (runEnd < last) {
        const QChar c = value->at(runEnd);
        if (!c.isNumber() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('+'))
            break;
        ++runEnd;
    }
    bool ok = false;
    const double number = QStringView(*value).sliced(first, runEnd - first).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QCoro::Task<std::optional<QImage>> FileRepository::thumbnail(ThumbnailRequest request, CancellationToken token)
{
    if (token.isCancelled())
        co_return std::nullopt;
    // The extension is tried first because it needs no disk access; the content is read only when
    // the extension says nothing.
    QString mimeType = mimeTypeForFileExtension(QFileInfo(request.filePath).suffix());
    if (mimeType == QLatin1String("application/octet-stream")) {
        // Types without an extension of their own (an AVI, say) are stored as
        // ".bin": the first bytes say what the file is, read off this thread.
        auto sniff = [path = request.filePath] {
            return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
        };
        mimeType = co_await runDetached<QString>(std::move(sniff));
        if (token.isCancelled())
            co_return std::nullopt;
    }
    if (!isRasterImage(mimeType)) {
        // Documents and videos are read by a child process, never in here.
        const std::optional<ThumbnailProgram::Kind> kind = ThumbnailProgram::kindOf(mimeType);
        if (!kind)
            co_return std::nullopt;
        // Capped at 4096 before the conversion and rounded up, so 300.2 asks for 301 pixels.
        const int side = int(std::ceil(std::min<qreal>(request.maximumPixelSize, 4096)));
        // Named for the same reason as the closure further down. The token goes along, whereas the
        // raster decode below is not given it and runs to its end once started.
        QCoro::Task<std::optional<QImage>> making = ThumbnailProgram::make(*kind, request.filePath, side, token);
        co_return co_await std::move(making);
    }
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto make = [request]() -> std::optional<QImage> {
        // Has to stay alive while makeThumbnail works, since that uses the reader by reference.
        const std::unique_ptr<ImageSource> source = ImageSource::fromFile(request.filePath);
        if (!source)
            return std::nullopt;
        std::optional<Thumbnail> made = makeThumbnail(source->reader(), request.maximumPixelSize);
        if (!made)
            return std::nullopt;
        return std::move(made->image);
    };
    co_return co_await runDetached<std::optional<QImage>>(std::move(make));
}

// --- Rebinding and clean-up ---

FileRepository::CacheRebindBatch FileRepository::rebindCache(const QList<FileReference> &references,
                                                             const QHash<BackendID, BackendID> &changedIDs)
{
    // Only a plan is made here, without touching the disk. References that are not held by a bot,
    // or whose bot kept its id, are passed over.
    CacheRebindBatch batch;
    QSet<CacheRebindBatch::Entry> seen;
    for (const FileReference &reference : references) {
        const std::optional<DeferredFileLocator> locator = reference.backendLocator();
        if (!locator)
            continue;
        const auto mapped = changedIDs.constFind(locator->backendID);
        if (mapped == changedIDs.cend())
            continue;
        // Only the bot id differs between the two references; session and handle stay, but the new
        // id is part of the cache key, so the cached file needs a new name.
        FileReference rebound = reference;
        rebound.source = FileSource::backend(DeferredFileLocator{*mapped, locator->sessionID, locator->handle});
        CacheRebindBatch::Entry entry{reference, std::move(rebound)};
        // The same file may be referred to many times in a chat, and one copy is enough.
        if (seen.contains(entry))
            continue;
        seen.insert(entry);
        batch.entries.append(std::move(entry));
    }
    return batch;
}

QCoro::Task<QSet<FileReference>> FileRepository::applyRebind(CacheRebindBatch batch, CancellationToken token)
{
    token.throwIfCancelled();
    QCoro::Task<QSet<FileReference>> copying = runDetached<QSet<FileReference>>([batch = std::move(batch), token] {
        QSet<FileReference> carried;
        for (const CacheRebindBatch::Entry &entry : batch.entries) {
            // What was copied stays: a cached copy under the new name is harmless.
            if (token.isCancelled())
                break;
            // The preview is tried only after the original went through. Having nothing cached
            // counts as success, so an entry without files on disk is reported as carried.
            if (rebindCachedFile(entry.old, entry.new_, FileRepresentation::original)
                && rebindCachedFile(entry.old, entry.new_, FileRepresentation::preview)) {
                carried.insert(entry.old);
            }
        }
        return carried;
    });
    QCoro::Task<QSet<FileReference>> waiting = untilCancelled(std::move(copying), token);
    QSet<FileReference> carried = co_await std::move(waiting);
    // A cancelled call throws instead of returning, so a caller does not mistake a partial set for
    // the whole result.
    token.throwIfCancelled();
    co_return carried;
}

bool FileRepository::rebindCachedFile(const FileReference &old, const FileReference &new_,
                                      FileRepresentation representation)
{
    const QString folder = cacheFolder() + QLatin1Char('/');
    const QString source = folder + cacheFileName(old, representation);
    // Nothing to carry over is a success. So is a target that already exists, which is left as it
    // is; the old file stays in place either way.
    if (!isRegularFile(source))
        return true;
    const QString target = folder + cacheFileName(new_, representation);
    if (isRegularFile(target))
        return true;
    // The copy is made under a unique name and then renamed, so a half-written file does not show
    // up under the final name. Using the same folder keeps the rename on one volume.
    const QString temporary =
        folder + QStringLiteral(".rebind-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    sweepProtection::noteWrite(target);
    if (QFile::copy(source, temporary))
        QFile::rename(temporary, target);
    // The target itself is the test, not the results of the calls above: QFile::rename does not
    // overwrite, so if a load stored the file in the meantime, that copy counts.
    const bool carried = isRegularFile(target);
    // After a successful rename there is nothing left under this name; after a failure it clears
    // the leftover.
    QFile::remove(temporary);
    return carried;
}

bool FileRepository::isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows links; a link is never a regular file here.
    return !info.isSymLink() && info.isFile();
}

QCoro::Task<> FileRepository::sweep(QList<FileReference> inUse, SweepOptions options)
{
    QSet<QString> localNames;
    QSet<QString> cacheNames;
    QSet<QString> keys;
    for (const FileReference &reference : inUse) {
        // Only names that lookups would accept are listed, matching mediaPath.
        if (const std::optional<QString> name = reference.fileName(); name && isBareFileName(*name))
            localNames.insert(*name);
        // Both names are kept for each reference, whether or not the files exist, so a cached
        // preview survives next to its original.
        cacheNames.insert(cacheFileName(reference, FileRepresentation::original));
        cacheNames.insert(cacheFileName(reference, FileRepresentation::preview));
        keys.insert(cacheKey(reference));
    }
    QSet<QString> seen;
    for (const QString &name : std::as_const(localNames))
        seen.insert(mediaFolder() + QLatin1Char('/') + name);
    for (const QString &name : std::as_const(cacheNames))
        seen.insert(cacheFolder() + QLatin1Char('/') + name);
    sweepProtection::markSeen(seen);
    // Taken before the wait below, so that a file written while it lasts is newer than the
    // snapshot and is spared.
    const QDateTime snapshot = QDateTime::currentDateTimeUtc();

    if (options.beforeRemoval)
        co_await options.beforeRemoval();

    auto remove = [localNames, cacheNames, snapshot, damaged = std::move(options.damagedFiles)] {
        // When this gives none, it is unknown which files the damaged chats still need, so keeping
        // everything is the only choice that loses nothing.
        const std::optional<sweepProtection::DamagedFiles> named = sweepProtection::DamagedFiles::open(damaged);
        if (!named) {
            logWarning(QStringLiteral("a damaged chat file cannot be read; nothing is swept"), lcStorage());
            return;
        }
        // Nothing written since the snapshot, or not yet seen in use, and
        // nothing a damaged file may still name.
        auto mayRemove = [&named, &snapshot](const QString &path) {
            if (sweepProtection::isFresh(path))
                return false;
            const QFileInfo info(path);
            if (info.lastModified() > snapshot)
                return false;
            // Damaged files are searched for the bare file name, as the folder path is not part of
            // what a reference stores.
            return !named->mention(info.fileName());
        };
        removeUnlistedFiles(mediaFolder(), localNames, mayRemove);
        removeUnlistedFiles(cacheFolder(), cacheNames, mayRemove);
    };
    co_await runDetached<void>(std::move(remove));

    // The sizes are trimmed even when no file was removed, since they depend only on the
    // references in use. Dropping a layout entry also lets its key be answered afresh.
    SizeTables &tables = sizeTables();
    {
        const QMutexLocker locker(&tables.pixelMutex);
        tables.pixelSizes.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
    }
    {
        const QMutexLocker locker(&tables.layoutMutex);
        tables.layoutSizes.removeIf([&keys](const auto &entry) { return !keys.contains(entry.key()); });
    }
}

void FileRepository::removeUnlistedFiles(const QString &folder, const QSet<QString> &keep)
{
    // With no further condition, each entry whose name is not in the keep set is removed.
    removeUnlistedFiles(folder, keep, [](const QString &) { return true; });
}

void FileRepository::removeUnlistedFiles(const QString &folder, const QSet<QString> &keep,
                                         const std::function<bool(const QString &path)> &mayRemove)
{
    // A folder of ours that is a link leads to someone's own files: none of them is ours to remove.
    if (QFileInfo(folder).isSymLink()) {
        logWarning(QStringLiteral("%1 is a link to another folder; nothing in it is swept").arg(folder), lcStorage());
        return;
    }
    // Hidden and System: dot files and broken links are listed too.
    const QDir directory(folder);
    const QStringList names =
        directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList unlisted;
    for (const QString &name : names) {
        const QString path = directory.filePath(name);
        // The condition is asked only about names outside the keep set. Paths are collected first
        // and removed together once the walk is over.
        if (!keep.contains(name) && mayRemove(path))
            unlisted.append(path);
    }
    // Removes a link as a link, never what it points to.
    removeFiles(unlisted);
}

// --- A bot's turn files ---

QCoro::Task<FileReference> FileRepository::reference(BackendFile file, std::optional<DeferredFileLocator> locator)
{
    // Stays none both when the file is not inline and when the write failed; in the second case
    // buildReference makes the file unavailable.
    std::optional<WrittenFile> written;
    if (const std::optional<QByteArray> bytes = file.inlineData())
        written = co_await writeInline(file, *bytes);
    co_return buildReference(file, locator, written);
}

QCoro::Task<QList<FileReference>> FileRepository::references(
    QList<BackendFile> files, std::function<std::optional<DeferredFileLocator>(const BackendFile &)> locatorFor,
    CancellationToken token)
{
    QList<FileReference> result;
    result.reserve(files.size());
    for (const BackendFile &file : files) {
        token.throwIfCancelled();
        std::optional<DeferredFileLocator> locator = locatorFor(file);
        // One write at a time, in order. A write under way when the token is
        // cancelled still lands; the sweep keeps what is written this run.
        QCoro::Task<FileReference> referencing = untilCancelled(reference(file, std::move(locator)), token);
        result.append(co_await std::move(referencing));
    }
    // The test in the loop runs before each file, so this one catches a cancellation that came
    // during the last.
    token.throwIfCancelled();
    co_return result;
}

QCoro::Task<QList<FileReference>> FileRepository::turnReferences(QList<BackendFile> files,
                                                                 std::weak_ptr<const TurnThreadLookup> center,
                                                                 QString threadID)
{
    QList<FileReference> result;
    result.reserve(files.size());
    for (const BackendFile &file : files) {
        std::optional<DeferredFileLocator> locator;
        const std::optional<BackendFileHandle> handle = file.content.handle();
        // The lookup is locked and asked anew for each file, because the owner may go away or the
        // thread change during a write. The lock is not held across the wait. Without a thread,
        // session or handle there is no locator, and a deferred file then becomes unavailable.
        if (const auto lookup = center.lock(); lookup && handle) {
            if (const auto thread = lookup->thread(threadID); thread && thread->sessionID)
                locator = DeferredFileLocator{thread->backendID, *thread->sessionID, *handle};
        }
        result.append(co_await reference(file, std::move(locator)));
    }
    co_return result;
}

FileReference FileRepository::buildReference(const BackendFile &file,
                                              const std::optional<DeferredFileLocator> &locator,
                                              const std::optional<WrittenFile> &written)
{
    // The result unless a case below finds where the bytes are.
    FileSource source = FileSource::unavailable();
    switch (file.content.kind()) {
    case BackendFileContent::Kind::deferred:
        // A locator for another handle would lead to the wrong file, so a mismatch leaves the file
        // unavailable.
        if (locator && locator->handle.rawValue == file.content.handle()->rawValue)
            source = FileSource::backend(*locator);
        break;
    case BackendFileContent::Kind::inline_:
        if (written)
            source = FileSource::local(written->fileName);
        break;
    case BackendFileContent::Kind::remote:
        source = FileSource::remote(*file.content.url());
        break;
    case BackendFileContent::Kind::unavailable:
        // There is no handle to compare with here, so the caller's locator is taken as given.
        if (locator)
            source = FileSource::backend(*locator);
        break;
    }
    FileReference reference{
        file.id,
        file.kind == BackendFile::Kind::image ? FileReference::Kind::image : FileReference::Kind::file,
        file.mimeType,
        file.name,
        std::move(source),
        written ? written->pixelSize : std::nullopt,
    };
    // Stored under the cache key, so a later reference to the same source without a size of its
    // own still finds it.
    recordPixelSize(reference);
    return reference;
}

QCoro::Task<std::optional<FileRepository::WrittenFile>> FileRepository::writeInline(BackendFile file, QByteArray bytes)
{
    // Not a coroutine itself: the arguments move into the closure, which owns them on the worker
    // thread. Unlike store, a second write for the same id and type replaces the first.
    return runDetached<std::optional<WrittenFile>>(
        [file = std::move(file), bytes = std::move(bytes)]() -> std::optional<WrittenFile> {
            // The id is hashed, so no text from the bot reaches the path.
            const QString name = hashedFileName(file.id, file.mimeType);
            const QString path = mediaFolder() + QLatin1Char('/') + name;
            sweepProtection::noteWrite(path);
            if (!SerialFileWriter::writeAtomically(path, bytes))
                return std::nullopt;
            // An image that cannot be read is still kept; only its size stays unknown.
            std::optional<QSizeF> pixelSize;
            if (file.kind == BackendFile::Kind::image) {
                if (const std::unique_ptr<ImageSource> source = ImageSource::fromData(bytes))
                    pixelSize = imagePixelSize(source->reader());
            }
            return WrittenFile{name, pixelSize};
        });
}

// --- Size prefetch ---

QCoro::Task<> FileRepository::prefetch(QList<FileReference> references, CancellationToken token)
{
    token.throwIfCancelled();
    QList<FileReference> candidates;
    for (const FileReference &reference : references) {
        // Images whose size is already known are left out here, so repeated calls for the same
        // chat cost little and start no worker when nothing is missing.
        if (reference.isImage() && !reference.pixelSize && !cachedPixelSize(cacheKey(reference)))
            candidates.append(reference);
    }
    if (candidates.isEmpty())
        co_return;
    auto measure = [candidates = std::move(candidates), token] { return measureSizes(candidates, token); };
    QCoro::Task<PixelSizes> measuring = untilCancelled(runDetached<PixelSizes>(std::move(measure)), token);
    const PixelSizes sizes = co_await std::move(measuring);
    // Comes before the merge, so a cancelled prefetch publishes no sizes, not even the ones it had
    // measured.
    token.throwIfCancelled();
    mergePixelSizes(sizes);
}

FileRepository::PixelSizes FileRepository::measureSizes(const QList<FileReference> &references,
                                                       const CancellationToken &token)
{
    PixelSizes sizes;
    for (const FileReference &reference : references) {
        if (token.isCancelled())
            break;
        const std::optional<QString> path = firstFileOnDisk(reference);
        if (!path)
            continue;
        std::optional<QSizeF> size;
        // An SVG is measured from its text without being drawn. The comparison is exact, so
        // another spelling of the type goes to the image reader.
        if (reference.mimeType == QLatin1String("image/svg+xml")) {
            size = measureSVG(*path);
        } else if (const std::unique_ptr<ImageSource> source = ImageSource::fromFile(*path)) {
            size = imagePixelSize(source->reader());
        }
        // Files that could not be measured are left out rather than stored as none, so a later
        // prefetch tries them again.
        if (size)
            sizes.insert(cacheKey(reference), *size);
    }
    return sizes;
}

} // namespace nemba
