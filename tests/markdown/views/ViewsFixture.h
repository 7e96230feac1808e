#pragma once

#include "MarkdownContext.h"
#include "MarkdownListener.h"
#include "MarkdownParser.h"
#include "Typesetter.h"
#include "foundation/time/ManualClock.h"
#include "platform/UserDefaults.h"

#include "QmlViewHost.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace nemba::test {

// Records what a host hears from the views.
class RecordingListener : public MarkdownListener
{
public:
    QCoro::Task<> documentDidUpdate(RenderableDocument document) override
    {
        documents.append(document);
        co_return;
    }
    QCoro::Task<> didCopyTable(QString markdown) override
    {
        events.append(QStringLiteral("copyTable:") + markdown);
        co_return;
    }
    QCoro::Task<> didDownloadTable(QString markdown) override
    {
        events.append(QStringLiteral("downloadTable:") + markdown);
        co_return;
    }
    QCoro::Task<> didShowContextMenuItem(QString id, QString selected) override
    {
        events.append(QStringLiteral("shown:") + id + QLatin1Char('/') + selected);
        co_return;
    }
    QCoro::Task<> didSelectContextMenuItem(QString id, QString selected) override
    {
        events.append(QStringLiteral("selected:") + id + QLatin1Char('/') + selected);
        co_return;
    }
    QCoro::Task<> didTapImage(MarkdownImage) override { co_return; }
    std::optional<QUrl> urlForResource(const QString &, const QString &) override { return std::nullopt; }

    QList<RenderableDocument> documents;
    QStringList events;
};

// One offscreen window of QML importing Nemba.Markdown, software-rendered so
// it can be grabbed, with a manual clock and a recording open action in the
// host context.
class ViewsFixture : public ::testing::Test
{
protected:
    test::QmlViewHost host;
    Theme &theme = host.theme;
    QQmlEngine &engine = host.engine;
    // The views' fades go by this clock in steps of a thirtieth of a second
    // (whole seconds and tenths start steps): kFadeStep from a step's start
    // reaches the next one's.
    ManualClock clock;
    static constexpr Duration kFadeStep = FadeClock::kStep + Duration(1);
    MarkdownContext context;
    QList<QUrl> opened;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        context.setClock(clock);
        context.setOpenUrl([this](const QUrl &url) { opened.append(url); });
        // deliverQueuedCallsUntil turns no timer.
        Typesetter::shared().setGathersForTesting(false);
    }

    void TearDown() override { Typesetter::shared().setGathersForTesting(true); }

    void load(const QByteArray &body, const QVariantMap &properties = {})
    {
        create(body, properties);
        frame();
    }

    // As `load`, with no event handled yet: what the views started is still pending.
    void create(const QByteArray &body, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Nemba.Ui\nimport Nemba.Markdown\n"
                          "Window { id: root; width: 600; height: 700; visible: true\n"
                          "property MarkdownContext hostContext\n"
                              + body + "\n}",
                          QUrl::fromLocalFile(QStringLiteral("/nemba-test/View.qml")));
        QVariantMap initial = properties;
        initial.insert(QStringLiteral("hostContext"), QVariant::fromValue(&context));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(initial)));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
    }

    // Lets one frame (and the work queued for it) happen. The window's update
    // request comes round on a timer, which a few quick turns of the event
    // loop may not reach on a busy machine: an exposed window's frame is
    // waited for.
    void frame()
    {
        pumpEvents();
        if (window) {
            if (window->isExposed())
                renderFrame();
            else
                window->update();
            pumpEvents();
        }
    }

    // Waits for the window's next frame: its items polished and its scene synchronised.
    void renderFrame()
    {
        QSignalSpy rendered(window.get(), &QQuickWindow::afterAnimating);
        window->update();
        ASSERT_TRUE(rendered.wait(test::patienceMs()));
    }

public:
    [[nodiscard]] static RenderableDocument parsed(const QString &text,
                                                   const MarkdownRenderConfig &config = MarkdownRenderConfig::defaultValue())
    {
        return MarkdownParserImpl().parseNow(text, config);
    }

protected:
    // By objectName, through QObject children and the item tree (delegates
    // have no QObject parent).
    template<typename T = QQuickItem>
    T *find(const QString &name)
    {
        return qobject_cast<T *>(findIn(window->contentItem(), name));
    }

    static QObject *findIn(QObject *object, const QString &name)
    {
        if (!object)
            return nullptr;
        if (object->objectName() == name)
            return object;
        if (QObject *child = object->findChild<QObject *>(name))
            return child;
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            for (QQuickItem *child : item->childItems()) {
                if (QObject *found = findIn(child, name))
                    return found;
            }
        }
        return nullptr;
    }

    // Delivers queued calls alone (a worker's results, queued signals) until
    // `done` holds: the window draws no frame meanwhile, its update requests
    // coming round on a timer. False once the test's patience runs out.
    static bool deliverQueuedCallsUntil(const std::function<bool()> &done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > test::patienceMs())
                return false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            QThread::yieldCurrentThread();
        }
        return true;
    }
};

} // namespace nemba::test
