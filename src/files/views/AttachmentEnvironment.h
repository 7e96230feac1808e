#pragma once

#include "FileReference.h"
#include "FileRepository.h"
#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace nemba {

class BackendRegistry;
class Clock;
class UserDefaults;

// What every attachment view reads from above: the file repository whose
// `version` and failures re-evaluate them, the window's action that loads a
// file, the clock their delays run on and the stored image arrangement.
// The views keep no load state: they ask this object every time.
class AttachmentEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(qint64 version READ version NOTIFY versionChanged)
    // Grows whenever the repository's record of failed loads changes.
    Q_PROPERTY(int failureRevision READ failureRevision NOTIFY failuresChanged)
    Q_PROPERTY(QString imageDisplay READ imageDisplay WRITE setImageDisplay NOTIFY imageDisplayChanged)

public:
    // Starts or joins the load of a file in a representation; none when
    // nothing is to be loaded. Main thread.
    using LoadFile = std::function<std::optional<TaskHandle<>>(const FileReference &, FileRepresentation)>;

    static inline const QString imageDisplayKey = QStringLiteral("chat.imageDisplay");

    AttachmentEnvironment(FileRepository &repository, UserDefaults &defaults, Clock &clock, QObject *parent = nullptr);

    static void provide(AttachmentEnvironment *environment);
    static AttachmentEnvironment *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // The provided environment; one over the shared repository that loads nothing when none was.
    [[nodiscard]] static AttachmentEnvironment &current();

    void setLoadFile(LoadFile loadFile) { m_loadFile = std::move(loadFile); }
    [[nodiscard]] const LoadFile &loadFile() const { return m_loadFile; }
    // Calls the load action; none when it has none.
    std::optional<TaskHandle<>> load(const FileReference &reference, FileRepresentation representation) const;

    [[nodiscard]] FileRepository &repository() const { return *m_repository; }
    [[nodiscard]] Clock &clock() const { return *m_clock; }
    [[nodiscard]] qint64 version() const { return m_repository->version(); }
    [[nodiscard]] int failureRevision() const { return m_failureRevision; }
    [[nodiscard]] QString imageDisplay() const;
    void setImageDisplay(const QString &value);

    // A reference as the transcript hands it to the views (a map whose
    // "reference" holds the stored form); none when it holds none.
    [[nodiscard]] static std::optional<FileReference> referenceOf(const QVariant &item);
    [[nodiscard]] static QVariantMap itemOf(const FileReference &reference);

    // --- For the views; each takes an item of the transcript's list ---

    [[nodiscard]] Q_INVOKABLE bool hasLocalCopy(const QVariant &item) const;
    [[nodiscard]] Q_INVOKABLE bool isBroken(const QVariant &item) const;
    [[nodiscard]] Q_INVOKABLE bool isVideo(const QVariant &item) const;
    // "failed" (broken), "loading" (a bot's or remote file not on disk yet) or "ready".
    [[nodiscard]] Q_INVOKABLE QString loadState(const QVariant &item) const;
    // A bot's or remote file with nothing of it on disk.
    [[nodiscard]] Q_INVOKABLE bool awaitsDownload(const QVariant &item) const;
    [[nodiscard]] Q_INVOKABLE bool isSvg(const QVariant &item) const;
    // The pixel size single images are laid out by; an invalid size when unknown.
    [[nodiscard]] Q_INVOKABLE QSizeF layoutPixelSize(const QVariant &item) const;
    // The whole file on disk; an empty URL when it is not.
    [[nodiscard]] Q_INVOKABLE QUrl fileURL(const QVariant &item) const;
    // Starts the loads a gallery needs to show `items`: previews of bots' raster images, originals otherwise.
    Q_INVOKABLE void loadForDisplay(const QVariantList &items) const;
    // Asks for the item's file again after a failure, in the representation it is shown in.
    Q_INVOKABLE void retry(const QVariant &item, bool original = false) const;
    // Whether the desktop may open a file: never launchers, programs or scripts (by content).
    [[nodiscard]] Q_INVOKABLE static bool mayOpenExternally(const QUrl &url);
    // Hands a file to the desktop's application for it; false when refused.
    Q_INVOKABLE bool openExternally(const QUrl &url) const;

Q_SIGNALS:
    void versionChanged();
    void failuresChanged();
    void imageDisplayChanged();

private:
    QPointer<FileRepository> m_repository;
    UserDefaults *m_defaults;
    Clock *m_clock;
    LoadFile m_loadFile;
    int m_failureRevision = 0;
};

// The load action the windows install: the shared repository's load with `loader`.
[[nodiscard]] AttachmentEnvironment::LoadFile repositoryLoadFile(FileRepository &repository,
                                                                 FileRepository::Loader loader);
// Fetches a bot's file through its supervised back end in the registry.
[[nodiscard]] FileRepository::Loader registryFileLoader(BackendRegistry &registry);

} // namespace nemba
