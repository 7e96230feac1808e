#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>

namespace nemba {

// The application's windows by id: main chat windows ("main", "main-2", ...)
// and the single "settings" window. Opening a window that is open raises it.
class WindowRegistry : public QObject
{
    Q_OBJECT

public:
    // Makes (but does not show) a window for an id; null when it cannot.
    using WindowMaker = std::function<QWindow *(const QString &id)>;

    explicit WindowRegistry(QObject *parent = nullptr);

    void setWindowMaker(WindowMaker maker) { m_maker = std::move(maker); }
    // Known until the window is destroyed.
    void add(const QString &id, QWindow *window);
    [[nodiscard]] QWindow *window(const QString &id) const;
    // Open windows in the order they were made.
    [[nodiscard]] QStringList ids() const;

    // The first main window, restored and brought forward; a new one when none is open.
    Q_INVOKABLE void showMainWindow();
    // "main" shows a main window; any other id opens or raises that single window.
    Q_INVOKABLE void openWindow(const QString &id);

Q_SIGNALS:
    void windowsChanged();

private:
    struct Entry
    {
        QString id;
        QPointer<QWindow> window;
    };

    void prune();
    QWindow *make(const QString &id);
    static void bringForward(QWindow *window);

    QList<Entry> m_windows;
    WindowMaker m_maker;
    int m_mainWindowsMade = 0;
};

} // namespace nemba
