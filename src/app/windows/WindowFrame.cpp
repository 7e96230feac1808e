/*
 * Carries a window's geometry from one run to the next through the defaults store. WindowFrame
 * converts between a rectangle in screen coordinates and a stored map, while
 * WindowFramePersistence watches one window and decides when to store. Moves and resizes go
 * through scheduleSave(), which merges them into one save(); hiding the window saves directly.
 * Saving and restoring both take their reference screen from screenRects(), so its order must be
 * the same for both.
 */
#include "WindowFrame.h"

#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace nemba {

namespace {

QList<QRect> screenRects()
{
    QList<QRect> rects;
    // The primary screen first, like the system's own list.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        rects.append(primary->geometry());
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            rects.append(screen->geometry());
    }
    return rects;
}

} // namespace

void WindowFrame::save(UserDefaults &defaults, const QRect &frame, const QRect &firstScreen) const
{
    // With the first screen's top at 100, a frame at y 340 is stored as 240. Restoring adds the
    // top found at that time, so with a top of 0 the window opens at 240. x is stored unchanged.
    defaults.set(key(), DefaultsValue::Map{{QStringLiteral("x"), frame.x()},
                                           {QStringLiteral("y"), frame.y() - firstScreen.top()},
                                           {QStringLiteral("width"), frame.width()},
                                           {QStringLiteral("height"), frame.height()}});
}

std::optional<QRect> WindowFrame::restoredPlacement(const UserDefaults &defaults, const QList<QRect> &screens,
                                                       bool sizeOnly) const
{
    const auto stored = defaults.map(key());
    if (!stored || screens.isEmpty())
        return std::nullopt;
    auto field = [&](const char *name) -> std::optional<qint64> {
        const auto it = stored->constFind(QLatin1String(name));
        return it == stored->constEnd() ? std::nullopt : it->integer();
    };
    const auto x = field("x"), y = field("y"), width = field("width"), height = field("height");
    // All or nothing: one missing field, or a width or height of zero or less, discards the whole
    // frame. x and y may be negative, as they are on a screen to the left of or above the first.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    const QRect &first = screens.first();
    if (sizeOnly)
        return QRect(QPoint(), QSize(int(*width), int(*height)));
    return QRect(int(*x), first.top() + int(*y), int(*width), int(*height));
}

WindowFramePersistence::WindowFramePersistence(WindowFrame frame, UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_frame(std::move(frame))
    , m_defaults(defaults)
{
}

void WindowFramePersistence::attach(QWindow *window)
{
    // Cutting the old connections first keeps the former window from triggering saves, and
    // attaching the same window twice from doubling them.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_window = window;
    if (!window)
        return;
    m_connections = {
        connect(window, &QWindow::xChanged, this, &WindowFramePersistence::scheduleSave),
        connect(window, &QWindow::yChanged, this, &WindowFramePersistence::scheduleSave),
        connect(window, &QWindow::widthChanged, this, &WindowFramePersistence::scheduleSave),
        connect(window, &QWindow::heightChanged, this, &WindowFramePersistence::scheduleSave),
        // Closing hides the window: save what it had, now, while it still exists.
        connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                save(true);
        }),
    };
}

void WindowFramePersistence::restore(QWindow *window) const
{
    const bool sizeOnly = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const auto placement = m_frame.restoredPlacement(m_defaults, screenRects(), sizeOnly);
    if (!placement)
        return;
    if (sizeOnly)
        window->resize(placement->size());
    else
        window->setGeometry(*placement);
}

void WindowFramePersistence::scheduleSave()
{
    if (m_saveQueued)
        return;
    m_saveQueued = true;
    // Dragging a left edge changes both x and width, yet queues one save, which reads the geometry
    // as it is by then. With this object as context, the timer does not fire once the object is
    // destroyed.
    QTimer::singleShot(0, this, [this] {
        m_saveQueued = false;
        save(false);
    });
}

void WindowFramePersistence::save(bool closing)
{
    // A queued save that finds the window hidden is dropped, so geometry set before the first show
    // is not stored. The closing save must get past this check because the window already counts
    // as invisible when visibleChanged(false) arrives.
    if (!m_window || (!closing && !m_window->isVisible()))
        return;
    const QList<QRect> screens = screenRects();
    // Without a screen the empty rectangle's top is 0, so y is stored as it is.
    m_frame.save(m_defaults, m_window->geometry(), screens.isEmpty() ? QRect() : screens.first());
}

} // namespace nemba
