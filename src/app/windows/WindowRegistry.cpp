/*
 * Keeps the open windows in a list and makes new ones on demand. Both open calls look for a
 * visible window first, otherwise go through make(), which registers the result with add(), and
 * end in bringForward(). A window leaves in two steps: hiding it queues its deletion, and its
 * destruction then removes the entry. In between it is still listed but invisible, which is why
 * lookups check visibility.
 */
#include "WindowRegistry.h"

#include "AppLog.h"

namespace nemba {

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent)
{
}

void WindowRegistry::add(const QString &id, QWindow *window)
{
    m_windows.append({id, window});
    // QPointers to the window are already null when destroyed is emitted, so prune() can find the
    // entry by its empty pointer.
    connect(window, &QObject::destroyed, this, [this] {
        prune();
        Q_EMIT windowsChanged();
    });
    // A closed window is gone for good; the next open makes a new one.
    connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
        // Deletion waits for the event loop because the window is still emitting this signal.
        if (!visible)
            window->deleteLater();
    });
    Q_EMIT windowsChanged();
}

void WindowRegistry::prune()
{
    m_windows.removeIf([](const Entry &entry) { return entry.window.isNull(); });
}

QWindow *WindowRegistry::window(const QString &id) const
{
    for (const Entry &entry : m_windows) {
        if (entry.id == id && entry.window)
            return entry.window;
    }
    return nullptr;
}

QStringList WindowRegistry::ids() const
{
    QStringList ids;
    for (const Entry &entry : m_windows) {
        if (entry.window && entry.window->isVisible())
            ids.append(entry.id);
    }
    return ids;
}

void WindowRegistry::bringForward(QWindow *window)
{
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}

QWindow *WindowRegistry::make(const QString &id)
{
    if (!m_maker)
        return nullptr;
    QWindow *window = m_maker(id);
    if (!window) {
        logWarning(QStringLiteral("The window %1 could not be made").arg(id), lcApp());
        return nullptr;
    }
    add(id, window);
    return window;
}

void WindowRegistry::showMainWindow()
{
    for (const Entry &entry : m_windows) {
        if (entry.window && entry.window->isVisible() && entry.id.startsWith(QLatin1String("main"))) {
            bringForward(entry.window);
            return;
        }
    }
    // The count never goes down, so ids are not reused: after "main" and "main-2" have both been
    // closed, the next window is "main-3".
    ++m_mainWindowsMade;
    const QString id = m_mainWindowsMade == 1 ? QStringLiteral("main") : QStringLiteral("main-%1").arg(m_mainWindowsMade);
    if (QWindow *window = make(id))
        bringForward(window);
}

void WindowRegistry::openWindow(const QString &id)
{
    if (id.startsWith(QLatin1String("main"))) {
        showMainWindow();
        return;
    }
    QWindow *window = this->window(id);
    // An invisible match is a closed window awaiting deletion, so it is replaced rather than shown
    // again.
    if (!window || !window->isVisible())
        window = make(id);
    if (window)
        bringForward(window);
}

} // namespace nemba
