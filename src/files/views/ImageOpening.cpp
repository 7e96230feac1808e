/*
 * Opens the full image behind a card, fetching the original when only a preview is on disk, and
 * derives the card's clickable, broken and accessible states. activate() either retries a broken
 * image, emits selected() at once for a local file, or starts openableImagePath() and emits when
 * it delivers a path. That coroutine runs the fetch beside a cancellable indicator task. The
 * card's states are computed on each read, so stateChanged() must follow whatever they depend on.
 */
#include "ImageOpening.h"

#include "FileRepository.h"
#include "foundation/async/AsyncToolkit.h"

#include <QPointer>

namespace nemba {

namespace {

// Sleeps the indicator delay, then shows the indicator; the instant it did, or none.
QCoro::Task<std::optional<Instant>> showIndicatorLater(Clock &clock, std::function<void(bool)> setOpening,
                                                        CancellationToken token)
{
    try {
        co_await sleepFor(clock, openingIndicatorDelay, token);
    } catch (const CancellationError &) {
        co_return std::nullopt;
    }
    // Cancellation can arrive after the sleep has finished but before this resumes; without the
    // check the indicator would light up for a fetch that is already over.
    if (token.isCancelled())
        co_return std::nullopt;
    setOpening(true);
    co_return clock.now();
}

} // namespace

QCoro::Task<std::optional<QString>> openableImagePath(FileReference reference, std::function<void(bool)> setOpening,
                                                      AttachmentEnvironment::LoadFile load, Clock &clock)
{
    if (std::optional<QString> path = FileRepository::fileURL(reference))
        co_return path;
    // Without a cached preview no fetch is started from here.
    if (!FileRepository::cachedURL(reference, FileRepresentation::preview))
        co_return std::nullopt;
    std::optional<TaskHandle<>> loading = load ? load(reference, FileRepresentation::original) : std::nullopt;
    if (!loading)
        co_return std::nullopt;
    TaskHandle<std::optional<Instant>> indicator = startTask(
        [&clock, setOpening](CancellationToken token) { return showIndicatorLater(clock, setOpening, token); });
    try {
        co_await loading->result();
    } catch (...) {
        // A failed fetch is recorded by the repository; nothing opens.
    }
    // Cancelling and then awaiting settles whether the indicator was shown before its minimum time
    // is worked out. A fetch done after 80 ms never shows it; one done after 200 ms showed it at
    // 120 ms and keeps it until 360 ms.
    indicator.cancel();
    const std::optional<Instant> shown = co_await indicator.result();
    if (shown) {
        const Instant until = *shown + openingIndicatorMinimum;
        if (clock.now() < until) {
            try {
                co_await sleepUntil(clock, until);
            } catch (const CancellationError &) {
            }
        }
    }
    // Runs even if the indicator never appeared; the card's setOpening() ignores an unchanged
    // value.
    setOpening(false);
    // The disk is asked again rather than the fetch's outcome, so a failed fetch ends as no path.
    co_return FileRepository::fileURL(reference);
}

ImageCardState::ImageCardState(QObject *parent)
    : QObject(parent)
    , m_environment(AttachmentEnvironment::current())
{
    // The environment is bound once, at construction, and must outlive the card.
    connect(&m_environment, &AttachmentEnvironment::versionChanged, this, &ImageCardState::stateChanged);
    connect(&m_environment, &AttachmentEnvironment::failuresChanged, this, &ImageCardState::stateChanged);
}

void ImageCardState::setAttachment(const QVariant &attachment)
{
    if (attachment == m_attachment)
        return;
    m_attachment = attachment;
    m_reference = AttachmentEnvironment::referenceOf(attachment);
    Q_EMIT attachmentChanged();
    Q_EMIT stateChanged();
}

void ImageCardState::setRespondsToTap(bool responds)
{
    if (responds == m_respondsToTap)
        return;
    m_respondsToTap = responds;
    // respondsToTap shares this notify signal with attachment, and clickable depends on it, hence
    // both signals.
    Q_EMIT attachmentChanged();
    Q_EMIT stateChanged();
}

bool ImageCardState::broken() const
{
    return !m_reference || m_reference->isUnavailable() || m_environment.repository().hasFailed(*m_reference);
}

bool ImageCardState::clickable() const
{
    return m_respondsToTap && (broken() || (m_reference && FileRepository::hasLocalCopy(*m_reference)));
}

bool ImageCardState::isButton() const
{
    // Unlike clickable(), this ignores respondsToTap, so the role stays a button while taps are
    // off.
    return broken() || (m_reference && FileRepository::hasLocalCopy(*m_reference));
}

QString ImageCardState::accessibleName() const
{
    const QString name = m_reference && m_reference->name ? *m_reference->name : QStringLiteral("Image from bot");
    return broken() ? name + QStringLiteral(", couldn't load. Try again") : name;
}

void ImageCardState::setOpening(bool opening)
{
    if (opening == m_isOpening)
        return;
    m_isOpening = opening;
    Q_EMIT isOpeningChanged();
}

void ImageCardState::activate()
{
    if (!m_reference)
        return;
    if (broken()) {
        (void)m_environment.load(*m_reference, m_reference->prefersPreview() ? FileRepresentation::preview
                                                                            : FileRepresentation::original);
        return;
    }
    if (const std::optional<QString> path = FileRepository::fileURL(*m_reference)) {
        Q_EMIT selected(QUrl::fromLocalFile(*path));
        return;
    }
    // The opening may outlast the card, so callbacks go through a guarded pointer, which becomes
    // null when the card is destroyed.
    QPointer<ImageCardState> self(this);
    auto setOpening = [self](bool opening) {
        if (self)
            self->setOpening(opening);
    };
    // Not kept: nothing cancels an opening; the card may be gone when it ends.
    startTask([self, setOpening, reference = *m_reference, load = m_environment.loadFile(),
               &clock = m_environment.clock()](CancellationToken) -> QCoro::Task<> {
        // The inner lambda captures nothing and takes its data as parameters, which the coroutine
        // frame owns. Captures would live in the lambda object, which can be gone when the
        // coroutine resumes.
        return [](QPointer<ImageCardState> self, QCoro::Task<std::optional<QString>> opening) -> QCoro::Task<> {
            const std::optional<QString> path = co_await std::move(opening);
            if (path && self)
                Q_EMIT self->selected(QUrl::fromLocalFile(*path));
        }(self, openableImagePath(reference, setOpening, load, clock));
    });
}

} // namespace nemba
