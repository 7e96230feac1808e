/*
 * Turns a click in a message's gallery into a request to show the preview. open() and select()
 * both end in setPendingOpen, which replaces a waiting opening and starts runOpening. That
 * coroutine asks for missing originals, waits for them up to a deadline, then emits
 * previewRequested and clears the pending URL. Cancelling the task's token is what keeps a
 * replaced or destroyed opening from touching this object again.
 */
#include "AttachmentGalleryState.h"

#include "AttachmentEnvironment.h"
#include "FileRepository.h"
#include "foundation/async/AsyncToolkit.h"

namespace nemba {

// The environment is looked up once and held by reference: it must be provided before this object
// is created, and must outlive it.
AttachmentGalleryState::AttachmentGalleryState(QObject *parent)
    : QObject(parent)
    , m_environment(AttachmentEnvironment::current())
{
}

AttachmentGalleryState::~AttachmentGalleryState()
{
    if (m_opening)
        m_opening->cancel();
}

void AttachmentGalleryState::setAttachments(const QVariantList &attachments)
{
    if (attachments == m_attachments)
        return;
    m_attachments = attachments;
    Q_EMIT attachmentsChanged();
}

void AttachmentGalleryState::setMessageAttachments(const QVariantList &attachments)
{
    if (attachments == m_messageAttachments)
        return;
    m_messageAttachments = attachments;
    Q_EMIT attachmentsChanged();
}

// Items without a readable reference are dropped, so positions here need not match those in the
// property lists.
QList<FileReference> AttachmentGalleryState::messageFiles() const
{
    QList<FileReference> files;
    for (const QVariant &item : m_messageAttachments.isEmpty() ? m_attachments : m_messageAttachments) {
        if (std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item))
            files.append(std::move(*reference));
    }
    return files;
}

bool AttachmentGalleryState::isOpenable(const QVariant &item) const
{
    const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
    if (!reference)
        return false;
    // Comes before the disk check, because a failed file usually has no copy and must still take
    // the click that retries it.
    if (reference->isUnavailable() || m_environment.repository().hasFailed(*reference))
        return true;
    return FileRepository::hasLocalCopy(*reference);
}

void AttachmentGalleryState::open(const QVariant &item)
{
    const std::optional<FileReference> reference = AttachmentEnvironment::referenceOf(item);
    if (!reference)
        return;
    // A broken file is only asked for again; the user has to click once more to see it.
    if (reference->isUnavailable() || m_environment.repository().hasFailed(*reference)) {
        (void)m_environment.load(*reference, FileRepresentation::original);
        return;
    }
    // Without the whole file on disk, the click has no effect.
    if (const std::optional<QString> path = FileRepository::fileURL(*reference))
        setPendingOpen(QUrl::fromLocalFile(*path));
}

void AttachmentGalleryState::select(const QUrl &url)
{
    setPendingOpen(url);
}

// An empty URL only cancels and clears. The new URL is set and announced before the task starts,
// because runOpening clears it at its end and does not wait at all when the images are on disk.
void AttachmentGalleryState::setPendingOpen(const QUrl &url)
{
    if (m_opening)
        m_opening->cancel();
    m_opening.reset();
    m_pendingOpen = url;
    Q_EMIT pendingOpenChanged();
    if (url.isEmpty())
        return;
    m_opening = startTask([this, url](CancellationToken token) { return runOpening(url, token); });
}

AttachmentGalleryState::GalleryItems AttachmentGalleryState::galleryItems() const
{
    GalleryItems items;
    for (const FileReference &reference : messageFiles()) {
        std::optional<QString> path = FileRepository::fileURL(reference);
        if (!path)
            path = FileRepository::cachedURL(reference, FileRepresentation::preview);
        if (!path)
            continue;
        // Appended in pairs, so that a URL and its name share an index; skipped files leave no gap
        // in either list.
        items.urls.append(QUrl::fromLocalFile(*path));
        items.names.append(reference.name.value_or(QString()));
    }
    return items;
}

QCoro::Task<> AttachmentGalleryState::runOpening(QUrl url, CancellationToken token)
{
    // `this` is touched only while the token stands: the destructor cancels it.
    QList<FileReference> images;
    for (const FileReference &reference : messageFiles()) {
        if (reference.isImage())
            images.append(reference);
    }
    // Only images are fetched and waited for; videos and other files appear if they are already on
    // disk.
    for (const FileReference &image : std::as_const(images)) {
        if (!FileRepository::fileURL(image))
            (void)m_environment.load(image, FileRepresentation::original);
    }
    Clock &clock = m_environment.clock();
    const Instant deadline = clock.now() + galleryWait;
    const auto allOnDisk = [&images] {
        return std::all_of(images.cbegin(), images.cend(),
                           [](const FileReference &image) { return FileRepository::fileURL(image).has_value(); });
    };
    // With 500 ms and a poll every 50 ms this looks about ten times. A message without images
    // passes at once, as all_of is true for an empty list.
    while (!allOnDisk() && clock.now() < deadline) {
        try {
            co_await sleepFor(clock, galleryPoll, token);
        } catch (const CancellationError &) {
            co_return;
        }
    }
    if (token.isCancelled())
        co_return;
    // Collected after the wait, so originals that have just arrived take the place of their
    // previews. A late image is shown by its cached preview or left out.
    const GalleryItems items = galleryItems();
    Q_EMIT previewRequested(items.urls, items.names, url);
    // A receiver of the signal may open another file or destroy this object, which cancels the
    // token. Going on would wipe the new pending URL or touch freed memory.
    if (token.isCancelled())
        co_return;
    m_pendingOpen = QUrl();
    Q_EMIT pendingOpenChanged();
}

} // namespace nemba
