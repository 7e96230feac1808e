/*
 * Joins the attachment views in QML to the file repository, the stored image arrangement and the
 * load action. Views pass in transcript items; referenceOf turns each into a FileReference, and
 * questions about its state are answered afresh from the repository and the disk. Changes come
 * back as relayed signals, on which bindings ask again. Loads go through the installed action,
 * which repositoryLoadFile and registryFileLoader build from a repository and a registry.
 * provide() has to run before the first view or QML engine asks for the environment, since they
 * keep the object they get.
 */
#include "AttachmentEnvironment.h"

#include "BackendRegistry.h"
#include "foundation/data/Json.h"
#include "foundation/time/Clock.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QMimeDatabase>
#include <QJsonObject>

namespace nemba {

namespace {

// A QPointer, so it reads as null once the provided object is destroyed; current() then turns to
// its fallback instead of a dangling pointer.
QPointer<AttachmentEnvironment> &provided()
{
    static QPointer<AttachmentEnvironment> environment;
    return environment;
}

// Shared by referenceOf and itemOf, so that what one writes the other finds.
const QString referenceKey = QStringLiteral("reference");

// A coroutine of its own, not a lambda's: its arguments live in its frame.
QCoro::Task<QByteArray> loadFromRegistry(BackendRegistry &registry, DeferredFileLocator locator,
                                         FileRepresentation representation)
{
    // Awaited here, so the locator outlives the load.
    QCoro::Task<QByteArray> loading = registry.loadFile(locator.backendID, locator.sessionID, locator.handle,
                                                        representation == FileRepresentation::preview);
    co_return co_await std::move(loading);
}

} // namespace

// Owns none of the three; the defaults and the clock are plain pointers and must outlive this
// object.
AttachmentEnvironment::AttachmentEnvironment(FileRepository &repository, UserDefaults &defaults, Clock &clock,
                                             QObject *parent)
    : QObject(parent)
    , m_repository(&repository)
    , m_defaults(&defaults)
    , m_clock(&clock)
{
    connect(&repository, &FileRepository::versionChanged, this, &AttachmentEnvironment::versionChanged);
    connect(&repository, &FileRepository::failuresChanged, this, [this] {
        // Raised before the signal, so that a binding which reads failureRevision in response sees
        // a new number.
        ++m_failureRevision;
        Q_EMIT failuresChanged();
    });
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == imageDisplayKey)
            Q_EMIT imageDisplayChanged();
    });
}

void AttachmentEnvironment::provide(AttachmentEnvironment *environment)
{
    provided() = environment;
}

AttachmentEnvironment *AttachmentEnvironment::create(QQmlEngine *, QJSEngine *)
{
    AttachmentEnvironment *environment = &current();
    // Without this the QML engine would own the singleton and delete it, although it belongs to
    // C++ code or, as the fallback, is a static object.
    QJSEngine::setObjectOwnership(environment, QJSEngine::CppOwnership);
    return environment;
}

AttachmentEnvironment &AttachmentEnvironment::current()
{
    if (AttachmentEnvironment *environment = provided())
        return *environment;
    // Declared before the fallback and therefore destroyed after it, because the fallback keeps a
    // pointer to these defaults.
    static const std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    static AttachmentEnvironment fallback(FileRepository::shared(), *defaults, Clock::system());
    return fallback;
}

std::optional<TaskHandle<>> AttachmentEnvironment::load(const FileReference &reference,
                                                        FileRepresentation representation) const
{
    // Calling an empty std::function would throw, and no action is set until setLoadFile has run.
    if (!m_loadFile)
        return std::nullopt;
    return m_loadFile(reference, representation);
}

// Anything stored other than "collage", a missing value included, reads as "stack".
QString AttachmentEnvironment::imageDisplay() const
{
    const QString stored = m_defaults->string(imageDisplayKey).value_or(QString());
    return stored == QLatin1String("collage") ? stored : QStringLiteral("stack");
}

// Ignores unknown values. It emits nothing itself: imageDisplayChanged follows from the defaults'
// own signal, so a change made elsewhere through the same defaults reaches the views too.
void AttachmentEnvironment::setImageDisplay(const QString &value)
{
    if (value == QLatin1String("stack") || value == QLatin1String("collage"))
        m_defaults->set(imageDisplayKey, value);
}

// A value that is no map converts to an empty one and so gives none, as does a stored form that
// fromJson rejects by throwing. No exception of that kind gets through to QML.
std::optional<FileReference> AttachmentEnvironment::referenceOf(const QVariant &item)
{
    const QVariant stored = item.toMap().value(referenceKey);
    if (!stored.isValid())
        return std::nullopt;
    try {
        return FileReference::fromJson(JsonNode(QJsonObject::fromVariantMap(stored.toMap())));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The inverse of referenceOf. Id, name and isImage are repeated beside the stored form so that QML
// can read them without parsing it.
QVariantMap AttachmentEnvironment::itemOf(const FileReference &reference)
{
    return {{QStringLiteral("id"), reference.id},
            {QStringLiteral("name"), reference.name.value_or(QString())},
            {QStringLiteral("isImage"), reference.isImage()},
            {referenceKey, reference.toJson().toVariantMap()}};
}

bool AttachmentEnvironment::hasLocalCopy(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    return reference && FileRepository::hasLocalCopy(*reference);
}

// An item without a readable reference counts as broken, so loadState reports "failed" for it and
// not an endless "loading".
bool AttachmentEnvironment::isBroken(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    return !reference || reference->isUnavailable() || m_repository->hasFailed(*reference);
}

bool AttachmentEnvironment::awaitsDownload(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    if (!reference)
        return false;
    // Only these two kinds arrive by a download; a file of another kind that is missing from the
    // disk is never reported as awaited.
    const FileSource::Kind source = reference->source.kind();
    const bool fetched = source == FileSource::Kind::backend || source == FileSource::Kind::remote;
    return fetched && !FileRepository::hasLocalCopy(*reference);
}

QString AttachmentEnvironment::loadState(const QVariant &item) const
{
    // Asked first, because a failed download has no local copy either and would otherwise read as
    // "loading".
    if (isBroken(item))
        return QStringLiteral("failed");
    return awaitsDownload(item) ? QStringLiteral("loading") : QStringLiteral("ready");
}

bool AttachmentEnvironment::isVideo(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    return reference && reference->isVideo();
}

bool AttachmentEnvironment::isSvg(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    return reference && reference->mimeType == QLatin1String("image/svg+xml");
}

QSizeF AttachmentEnvironment::layoutPixelSize(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    if (!reference)
        return {};
    return FileRepository::layoutPixelSize(*reference).value_or(QSizeF());
}

QUrl AttachmentEnvironment::fileURL(const QVariant &item) const
{
    const std::optional<FileReference> reference = referenceOf(item);
    if (!reference)
        return {};
    const std::optional<QString> path = FileRepository::fileURL(*reference);
    // fromLocalFile escapes characters such as # and %, which would change the path if the plain
    // string were parsed as a URL.
    return path ? QUrl::fromLocalFile(*path) : QUrl();
}

// Skips items without a reference. The disk is not checked here; what a request leads to is up to
// the load action.
void AttachmentEnvironment::loadForDisplay(const QVariantList &items) const
{
    for (const QVariant &item : items) {
        if (const std::optional<FileReference> reference = referenceOf(item))
            (void)load(*reference, reference->displayRepresentation());
    }
}

void AttachmentEnvironment::retry(const QVariant &item, bool original) const
{
    if (const std::optional<FileReference> reference = referenceOf(item))
        (void)load(*reference, original ? FileRepresentation::original : reference->displayRepresentation());
}

bool AttachmentEnvironment::mayOpenExternally(const QUrl &url)
{
    if (!url.isLocalFile() || !FileRepository::isRegularFile(url.toLocalFile()))
        return false;
    // MatchContent leaves the file name out of the decision: a file called photo.jpg that starts
    // with #!/bin/sh is typed as a shell script and refused.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchContent);
    static const QStringList refused{
        QStringLiteral("application/x-desktop"),     QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),   QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/vnd.appimage"),
    };
    // inherits() also matches types derived from a listed one, so the list can stay at the base
    // types.
    for (const QString &name : refused) {
        if (type.inherits(name))
            return false;
    }
    return true;
}

// Repeats the check itself, so a view need not call mayOpenExternally first.
bool AttachmentEnvironment::openExternally(const QUrl &url) const
{
    if (!mayOpenExternally(url))
        return false;
    return QDesktopServices::openUrl(url);
}

// The action may outlive the repository, hence the QPointer: after the repository is gone a call
// loads nothing and returns none.
AttachmentEnvironment::LoadFile repositoryLoadFile(FileRepository &repository, FileRepository::Loader loader)
{
    return [repository = QPointer<FileRepository>(&repository), loader = std::move(loader)](
               const FileReference &reference, FileRepresentation representation) -> std::optional<TaskHandle<>> {
        if (!repository)
            return std::nullopt;
        return repository->load(reference, representation, loader);
    };
}

// The registry is captured by reference and must outlive the loader and the loads started through
// it.
FileRepository::Loader registryFileLoader(BackendRegistry &registry)
{
    return [&registry](DeferredFileLocator locator, FileRepresentation representation) {
        return loadFromRegistry(registry, std::move(locator), representation);
    };
}

} // namespace nemba
