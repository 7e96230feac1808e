/*
 * Gives QML one object whose calls are passed on to the application, the window registry, the
 * login item and the defaults. Start-up makes the shell and hands it to provide(); create(),
 * called later by the engine, returns that same object. The image display choice is kept only in
 * the defaults, whose change signal is turned into the property's own.
 */
#include "AppShell.h"

#include "NembaApp.h"
#include "WindowRegistry.h"

#include "ChatCoordinator.h"
#include "ChatMarkdownCache.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QQmlEngine>

namespace nemba {

namespace {

QPointer<AppShell> &providedShell()
{
    static QPointer<AppShell> shell;
    return shell;
}

} // namespace

AppShell::AppShell(NembaApp &app, WindowRegistry &windows, MenuBarModel &tray, LoginItem loginItem,
                   UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_windows(windows)
    , m_tray(tray)
    , m_loginItem(std::move(loginItem))
    , m_defaults(defaults)
    , m_markdownCache(new ChatMarkdownCache(this))
{
    // setImageDisplay() emits nothing itself: QML hears of a new value through this relay,
    // filtered to the one key.
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == imageDisplayKey)
            Q_EMIT imageDisplayChanged();
    });
}

void AppShell::provide(AppShell *shell)
{
    providedShell() = shell;
}

AppShell *AppShell::create(QQmlEngine *, QJSEngine *)
{
    AppShell *shell = providedShell();
    Q_ASSERT_X(shell, "AppShell::create", "AppShell::provide() must run before QML loads");
    // Start-up holds the shell as a local variable; without this the engine would own the
    // singleton and delete it.
    QJSEngine::setObjectOwnership(shell, QJSEngine::CppOwnership);
    return shell;
}

QObject *AppShell::chatCoordinator() const
{
    return m_app.chatCoordinator();
}

QObject *AppShell::markdownCache() const
{
    return m_markdownCache;
}

void AppShell::setOpenAtLogin(bool on)
{
    m_loginItem.setEnabled(on);
    // Emitted even when the change was refused, so a bound toggle reads isEnabled() again.
    Q_EMIT openAtLoginChanged();
}

QString AppShell::imageDisplay() const
{
    const QString stored = m_defaults.string(imageDisplayKey).value_or(QString());
    // An unset or unknown value, such as "grid", reads as "stack".
    return stored == QLatin1String("collage") ? stored : QStringLiteral("stack");
}

void AppShell::setImageDisplay(const QString &value)
{
    if (value == QLatin1String("stack") || value == QLatin1String("collage"))
        m_defaults.set(imageDisplayKey, value);
}

bool AppShell::startsServices() const
{
    return m_app.startsServices();
}

void AppShell::newChat()
{
    m_app.chatCommandRouter().requestNewChat();
}

void AppShell::openSettings()
{
    m_windows.openWindow(QStringLiteral("settings"));
}

void AppShell::openSettingsFromTray()
{
    m_app.settingsRouter().setDestination(SettingsDestination::agents());
    m_windows.openWindow(QStringLiteral("settings"));
}

void AppShell::quit()
{
    QCoreApplication::quit();
}

void AppShell::mainWindowAppeared()
{
    m_app.registryHook();
}

} // namespace nemba
