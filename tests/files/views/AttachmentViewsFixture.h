#pragma once

#include "AttachmentEnvironment.h"
#include "BackendError.h"
#include "FileRepository.h"
#include "FileRepositoryTestSupport.h"
#include "FileTestImages.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"

#include "QmlViewHost.h"
#include "QuickItems.h"
#include "TestSupport.h"

#include <QHash>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// A bot's file the scripted loader serves: its bytes after a delay, or a failure.
struct ScriptedFile
{
    QByteArray bytes;
    std::chrono::milliseconds delay{0};
    bool fails = false;
};

// A real file repository with a loader that answers from a script on the
// manual clock and counts its calls; the environment the views read.
class AttachmentViewsFixture : public ::testing::Test
{
protected:
    QmlViewHost host;
    ManualClock clock;
    FileRepository repository{clock};
    AttachmentEnvironment environment{repository, *host.defaults, clock};
    QHash<QString, ScriptedFile> served;
    QHash<QString, int> loadsAsked;
    std::unique_ptr<QQuickWindow> window;
    int loads = 0;

    void SetUp() override
    {
        resetFileRepository();
        environment.setLoadFile(repositoryLoadFile(repository, [this](DeferredFileLocator locator,
                                                                      FileRepresentation representation) {
            const QString handle = locator.handle.rawValue;
            loadsAsked[handle + (representation == FileRepresentation::preview ? QStringLiteral(":preview") : QStringLiteral(":original"))] += 1;
            return serve(clock, served.value(handle));
        }));
        AttachmentEnvironment::provide(&environment);
    }

    void TearDown() override
    {
        window.reset();
        pumpEvents();
        AttachmentEnvironment::provide(nullptr);
    }

    static QCoro::Task<QByteArray> serve(Clock &clock, ScriptedFile file)
    {
        if (file.delay.count() > 0)
            co_await sleepFor(clock, file.delay);
        if (file.fails || file.bytes.isEmpty())
            // Final, so the repository does not try again.
            throw BackendError::badResponse(QStringLiteral("scripted failure"));
        co_return file.bytes;
    }

    // A bot's image whose bytes the loader serves under `handle`.
    static FileReference botImage(const QString &id, const QString &mimeType = QStringLiteral("image/png"))
    {
        return referenceOf(id, FileSource::backend(locatorOf(QStringLiteral("bot"), QStringLiteral("s"), id)),
                           mimeType);
    }

    // A local image written into "Media" now.
    static FileReference localImage(const QString &id, const QByteArray &bytes,
                                    const QString &mimeType = QStringLiteral("image/png"))
    {
        const QString name = id + (mimeType == QLatin1String("image/svg+xml") ? QStringLiteral(".svg") : QStringLiteral(".png"));
        writeTestFile(mediaPathOf(name), bytes);
        return referenceOf(id, FileSource::local(name), mimeType);
    }

    static QVariant item(const FileReference &reference) { return AttachmentEnvironment::itemOf(reference); }

    void load(const QByteArray &body, const QVariantMap &properties = {})
    {
        QQmlComponent component(&host.engine);
        component.setData("import QtQuick\nimport Nemba.Ui\nimport Nemba.Files\n"
                          "Window { id: root; width: 600; height: 700; visible: true; color: \"white\"\n"
                              + body + "\n}",
                          // A new address each time: the engine keeps what it compiled by address.
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/View%1.qml").arg(++loads)));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        pumpEvents();
    }

    template<typename T = QQuickItem>
    T *find(const QString &name)
    {
        return qobject_cast<T *>(findItem(window->contentItem(), name));
    }
};

} // namespace nemba::test
