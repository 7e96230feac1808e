/*
 * Gives QML one object, set by provide() before loading, from which each window attaches its own
 * scene or model. Both are children of their window and stay under C++ ownership, and the window's
 * visibility decides when they are told that they appeared.
 */
#include "SettingsServices.h"

#include "MainWindowScene.h"
#include "SettingsWindowModel.h"

#include <QJSEngine>
#include <memory>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

namespace nemba {

namespace {

// The QPointer turns null when the services are destroyed, so no dangling pointer stays behind.
QPointer<SettingsServices> &provided()
{
    static QPointer<SettingsServices> services;
    return services;
}

} // namespace

SettingsServices::SettingsServices(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

void SettingsServices::provide(SettingsServices *services)
{
    provided() = services;
}

SettingsServices *SettingsServices::create(QQmlEngine *, QJSEngine *)
{
    SettingsServices *services = provided();
    Q_ASSERT_X(services, "SettingsServices::create", "SettingsServices::provide() must run before QML loads");
    // Without this the QML engine could take ownership of the singleton and delete an object that
    // C++ still holds.
    QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
    return services;
}

MainWindowScene *SettingsServices::attachMainWindow(QQuickWindow *window)
{
    if (!window || !m_services.coordinator)
        return nullptr;
    auto *scene = new MainWindowScene({m_services.registry, m_services.router, *m_services.coordinator,
                                       m_services.launchSettingsDestination, m_services.openWindow},
                                      window);
    QQmlEngine::setObjectOwnership(scene, QQmlEngine::CppOwnership);
    scene->follow(window);
    // The content counts as shown once the window's first frame is on screen:
    // what the scene starts (the launch offer's settings window, recovery) must
    // not hold that frame back. A window that never draws (not exposed) still
    // counts as shown after a while.
    auto appear = [scene, window, once = std::make_shared<bool>(false)] {
        // The first frame and the timer both call this. The flag is shared because each connection
        // holds its own copy of the lambda, so whichever comes second does nothing.
        if (*once)
            return;
        *once = true;
        // The phase is read now, not at attach time, because it may have changed during the wait.
        scene->appeared(MainWindowScene::phaseOf(*window));
    };
    auto onScreen = [scene, window, appear] {
        // frameSwapped may come from the render thread: queue it to the scene.
        connect(window, &QQuickWindow::frameSwapped, scene, appear,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(firstFrameWait, scene, appear);
    };
    // A window that is already visible sends no visibleChanged for it, so the wait for a frame
    // starts here.
    if (window->isVisible()) {
        onScreen();
        return scene;
    }
    // The lambda needs its own connection handle, which exists only after connect() returns; the
    // shared pointer lets it be filled in afterwards.
    auto shown = std::make_shared<QMetaObject::Connection>();
    *shown = connect(window, &QWindow::visibleChanged, scene, [onScreen, shown](bool visible) {
        if (!visible)
            return;
        // Only the first showing counts; hiding and showing again must not start another wait.
        disconnect(*shown);
        onScreen();
    });
    return scene;
}

SettingsWindowModel *SettingsServices::attachSettingsWindow(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    auto *model = new SettingsWindowModel({m_services.registry, m_services.router, m_services.pairedPhoneCount,
                                           m_services.showMainWindow, m_services.dismissSettings,
                                           m_services.bridgeLocalAgents, m_services.setup,
                                           m_services.gateway ? m_services.gateway() : nullptr},
                                          window);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    QPointer<SettingsWindowModel> guarded(model);
    // Unlike the main window's scene, the model hears of each show and hide, because it resets in
    // between.
    connect(window, &QWindow::visibleChanged, model, [guarded](bool visible) {
        if (!guarded)
            return;
        if (visible)
            guarded->appeared();
        else
            guarded->disappeared();
    });
    if (window->isVisible())
        model->appeared();
    return model;
}

} // namespace nemba
