#pragma once

#include "BackendAttachment.h"
#include "BackendFile.h"
#include "BackendID.h"
#include "CacheRebindBatch.h"
#include "FileReference.h"
#include "FileRepresentation.h"
#include "RemoteAttachment.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/TaskHandle.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QImageReader;

namespace nemba {

class Clock;

// Where a bot's delegation threads are looked up while a turn's files become
// references: the bot and, once it has one, the remote session of a thread.
class TurnThreadLookup
{
public:
    struct Thread
    {
        BackendID backendID;
        std::optional<QString> sessionID;
    };

    virtual ~TurnThreadLookup() = default;
    [[nodiscard]] virtual std::optional<Thread> thread(const QString &threadID) const = 0;
};

// The one place where the bytes of every file shown in a chat live: local
// files in "Media" (their only copy), downloaded originals and previews in
// "Files" under names derived from the reference. Views ask the lookups for a
// path, call load() when there is none, show a failed state from hasFailed()
// and look again when `version` changes.
//
// The naming, lookups, sizes and clean-up are static and need no instance;
// loads, failures and `version` belong to the main-thread instance.
class FileRepository : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 version READ version NOTIFY versionChanged)

public:
    // The bytes of a bot's file in a representation; main thread.
    using Loader = std::function<QCoro::Task<QByteArray>(DeferredFileLocator, FileRepresentation)>;
    using PixelSizes = QHash<QString, QSizeF>;

    // A picture decoded at a bounded size, with the full image's stored size.
    struct Thumbnail
    {
        QImage image;
        std::optional<QSizeF> pixelSize;
    };

    // A document thumbnail to make: the file and the largest side wanted, in pixels.
    struct ThumbnailRequest
    {
        QString filePath;
        qreal maximumPixelSize = 0;
    };

    using CacheRebindBatch = nemba::CacheRebindBatch;

    // The outcome of writing a file's inline bytes into "Media".
    struct WrittenFile
    {
        QString fileName;
        std::optional<QSizeF> pixelSize;
    };

    // Attempts of one fetch wait this long before the second and the third.
    static constexpr std::array<std::chrono::milliseconds, 2> retryDelays{std::chrono::milliseconds(250),
                                                                          std::chrono::milliseconds(750)};

    // Retries wait on `clock`; remote downloads keep to `downloadLimits`.
    explicit FileRepository(Clock &clock, RemoteDownloadLimits downloadLimits = {}, QObject *parent = nullptr);
    ~FileRepository() override;

    // The instance the application uses, made on first use on the main thread.
    [[nodiscard]] static FileRepository &shared();

    // --- Folders and naming (any thread) ---

    // "<application support>/Media" and "<caches>/Files", made with their parents on first use.
    [[nodiscard]] static QString mediaFolder();
    [[nodiscard]] static QString cacheFolder();
    [[nodiscard]] static QString cacheKey(const FileReference &reference);
    // 32 lower-case hex digits of SHA-256 over the key, ".", the type's extension.
    [[nodiscard]] static QString hashedFileName(const QString &key, const QString &mimeType);
    [[nodiscard]] static QString cacheFileName(const FileReference &reference, FileRepresentation representation);
    // The cached file's path when a file exists there.
    [[nodiscard]] static std::optional<QString> cachedURL(const FileReference &reference,
                                                          FileRepresentation representation);
    static void recordPixelSize(const FileReference &reference);
    // A stored name that may be joined to a folder: no separator, not "." or "..", not empty, no NUL.
    [[nodiscard]] static bool isBareFileName(const QString &name);

    // --- Loads (main thread) ---

    // Starts or joins the load of what is not on disk yet; none when it is.
    std::optional<TaskHandle<>> load(const FileReference &reference, FileRepresentation representation,
                                     Loader loader);
    [[nodiscard]] bool hasFailed(const FileReference &reference) const;
    [[nodiscard]] qint64 version() const { return m_version; }
    [[nodiscard]] qsizetype loadCount() const { return m_loads.size(); }
    // Whether an error ends a fetch attempt for good.
    [[nodiscard]] static bool isRetryable(std::exception_ptr error);

    // --- Lookups (any thread) ---

    [[nodiscard]] static std::optional<QString> fileURL(const FileReference &reference);
    [[nodiscard]] static std::optional<QString> displayURL(const FileReference &reference);
    [[nodiscard]] static bool isOnDisk(const FileReference &reference);
    // The file itself or its cached preview is on disk (what the views ask before showing or loading).
    [[nodiscard]] static bool hasLocalCopy(const FileReference &reference) { return isOnDisk(reference); }
    [[nodiscard]] static bool canLoad(const FileReference &reference);
    [[nodiscard]] static std::optional<QSizeF> knownPixelSize(const FileReference &reference);
    [[nodiscard]] static std::optional<BackendAttachment> inlineAttachment(const FileReference &reference);

    // --- Sizes and thumbnails ---

    // The first answer for a key stands until the sweep drops the key; any thread.
    [[nodiscard]] static std::optional<QSizeF> layoutPixelSize(const FileReference &reference);
    // Main thread: bumps `version` of the shared instance once when anything changed.
    static void mergePixelSizes(const PixelSizes &sizes);
    // The stored size (orientation not applied); none unless both sides are positive.
    [[nodiscard]] static std::optional<QSizeF> imagePixelSize(QImageReader &source);
    // Orientation applied, the larger side at most max(1, maximumPixelSize). Consumes the reader.
    [[nodiscard]] static std::optional<Thumbnail> makeThumbnail(QImageReader &source, qreal maximumPixelSize);
    [[nodiscard]] static std::optional<QSizeF> svgPixelSize(const QString &text);
    [[nodiscard]] static std::optional<double> svgLength(const std::optional<QString> &value);
    // A picture of a document: images through makeThumbnail, off the calling thread;
    // PDFs and videos through the thumbnail program (ThumbnailProgram); none for
    // other files and when `token` is already cancelled.
    static QCoro::Task<std::optional<QImage>> thumbnail(ThumbnailRequest request, CancellationToken token = {});

    // --- Rebinding and clean-up ---

    [[nodiscard]] static CacheRebindBatch rebindCache(const QList<FileReference> &references,
                                                      const QHash<BackendID, BackendID> &changedIDs);
    // The old references whose cached original and preview were both carried
    // over; off the calling thread. Cancelling `token` stops before the next
    // entry and ends the wait with CancellationError.
    static QCoro::Task<QSet<FileReference>> applyRebind(CacheRebindBatch batch, CancellationToken token = {});
    [[nodiscard]] static bool rebindCachedFile(const FileReference &old, const FileReference &new_,
                                               FileRepresentation representation);
    // A regular file itself, not a link to one.
    [[nodiscard]] static bool isRegularFile(const QString &path);
    struct SweepOptions
    {
        // Chat and thread files kept aside as damaged: a stored file whose name
        // occurs in their bytes stays. One that cannot be read stops the sweep.
        QStringList damagedFiles;
        // Runs between the snapshot of what is in use and the removal.
        std::function<QCoro::Task<>()> beforeRemoval;
    };
    // Removes every stored file no reference in `inUse` names and forgets
    // their sizes; the removal runs off the calling thread. A file written
    // after the snapshot, or written this run and not yet seen in use by a
    // sweep, is never removed.
    static QCoro::Task<> sweep(QList<FileReference> inUse, SweepOptions options = {});
    // Removes every entry of `folder` whose name is not kept; links as links.
    // A `folder` that is itself a link is left as it is.
    static void removeUnlistedFiles(const QString &folder, const QSet<QString> &keep);
    static void removeUnlistedFiles(const QString &folder, const QSet<QString> &keep,
                                    const std::function<bool(const QString &path)> &mayRemove);

    // --- A bot's turn files (main thread) ---

    static QCoro::Task<FileReference> reference(BackendFile file, std::optional<DeferredFileLocator> locator);
    // One reference per file, in order; cancelling `token` writes no further
    // file and ends the wait with CancellationError.
    static QCoro::Task<QList<FileReference>> references(
        QList<BackendFile> files, std::function<std::optional<DeferredFileLocator>(const BackendFile &)> locatorFor,
        CancellationToken token = {});
    static QCoro::Task<QList<FileReference>> turnReferences(QList<BackendFile> files,
                                                            std::weak_ptr<const TurnThreadLookup> center,
                                                            QString threadID);
    [[nodiscard]] static FileReference buildReference(const BackendFile &file,
                                                      const std::optional<DeferredFileLocator> &locator,
                                                      const std::optional<WrittenFile> &written);
    static QCoro::Task<std::optional<WrittenFile>> writeInline(BackendFile file, QByteArray bytes);

    // --- Size prefetch ---

    // Measures the images already on disk that have no known size; never
    // downloads. Cancelling `token` stops the measuring, keeps nothing and
    // ends the wait with CancellationError.
    static QCoro::Task<> prefetch(QList<FileReference> references, CancellationToken token = {});
    [[nodiscard]] static PixelSizes measureSizes(const QList<FileReference> &references,
                                                 const CancellationToken &token = {});

Q_SIGNALS:
    void versionChanged();
    void loadsChanged();
    void failuresChanged();

private:
    struct LoadKey
    {
        QString id;
        FileSource source;
        FileRepresentation representation;
        friend bool operator==(const LoadKey &, const LoadKey &) = default;
    };
    friend size_t qHash(const LoadKey &key, size_t seed);

    static QCoro::Task<> runLoad(QPointer<FileRepository> self, LoadKey key, FileReference reference,
                                 FileRepresentation representation, Loader loader);
    static QCoro::Task<QByteArray> fetch(Clock &clock, RemoteDownloadLimits downloadLimits,
                                         FileReference reference, FileRepresentation representation, Loader loader);
    static QCoro::Task<bool> store(QPointer<FileRepository> self, QByteArray data, FileReference reference,
                                   FileRepresentation representation);
    void bumpVersion();

    Clock &m_clock;
    RemoteDownloadLimits m_downloadLimits;
    qint64 m_version = 0;
    QHash<LoadKey, TaskHandle<>> m_loads;
    QSet<LoadKey> m_failures;
};

[[nodiscard]] size_t qHash(const FileRepository::CacheRebindBatch::Entry &entry, size_t seed = 0);

} // namespace nemba
