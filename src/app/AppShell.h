#pragma once

#include "LoginItem.h"
#include "MenuBarModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace nemba {

class ChatMarkdownCache;
class NembaApp;
class UserDefaults;
class WindowRegistry;

// What the windows, menus and tray reach of the application: the commands,
// the tray's lines, "Open at Login" and the stored interface choices.
class AppShell : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(nemba::MenuBarModel *tray READ tray CONSTANT)
    Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY openAtLoginChanged)
    Q_PROPERTY(QString imageDisplay READ imageDisplay WRITE setImageDisplay NOTIFY imageDisplayChanged)
    Q_PROPERTY(bool startsServices READ startsServices CONSTANT)
    // The main windows' chat coordinator; null in a test host.
    Q_PROPERTY(QObject *chatCoordinator READ chatCoordinator CONSTANT)
    // The rendered-Markdown cache the chat views share.
    Q_PROPERTY(QObject *markdownCache READ markdownCache CONSTANT)

public:
    static inline const QString imageDisplayKey = QStringLiteral("chat.imageDisplay");

    AppShell(NembaApp &app, WindowRegistry &windows, MenuBarModel &tray, LoginItem loginItem, UserDefaults &defaults,
             QObject *parent = nullptr);

    static void provide(AppShell *shell);
    static AppShell *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    [[nodiscard]] MenuBarModel *tray() const { return &m_tray; }
    [[nodiscard]] bool openAtLogin() const { return m_loginItem.isEnabled(); }
    // A refused change is ignored; the toggle then shows what the system holds.
    void setOpenAtLogin(bool on);
    // "stack" (the default) or "collage".
    [[nodiscard]] QString imageDisplay() const;
    void setImageDisplay(const QString &value);
    [[nodiscard]] bool startsServices() const;
    [[nodiscard]] QObject *chatCoordinator() const;
    [[nodiscard]] QObject *markdownCache() const;

    Q_INVOKABLE void newChat();
    Q_INVOKABLE void openSettings();
    // The tray's "Settings…": the bots pane, then the window, then the app to the front.
    Q_INVOKABLE void openSettingsFromTray();
    Q_INVOKABLE void quit();
    // A main window's content appeared.
    Q_INVOKABLE void mainWindowAppeared();

Q_SIGNALS:
    void openAtLoginChanged();
    void imageDisplayChanged();

private:
    NembaApp &m_app;
    WindowRegistry &m_windows;
    MenuBarModel &m_tray;
    LoginItem m_loginItem;
    UserDefaults &m_defaults;
    ChatMarkdownCache *m_markdownCache;
};

} // namespace nemba
