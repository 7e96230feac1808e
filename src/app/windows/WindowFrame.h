#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>

#include <optional>

namespace nemba {

class UserDefaults;

// A window's remembered frame, stored under "window.frame.<name>" in the
// standard suite: {x, y, width, height}, y measured down from the top of the first screen.
struct WindowFrame
{
    QString name;

    [[nodiscard]] QString key() const { return QStringLiteral("window.frame.") + name; }
    void save(UserDefaults &defaults, const QRect &frame, const QRect &firstScreen) const;
    // The frame to open with: position below the first screen's top and size;
    // none when nothing is saved or there is no screen. `sizeOnly` (Wayland,
    // where clients cannot place windows) keeps the size and drops the position.
    [[nodiscard]] std::optional<QRect> restoredPlacement(const UserDefaults &defaults, const QList<QRect> &screens,
                                                         bool sizeOnly) const;
};

// Saves one window's frame whenever it moves, is resized or closes, at most
// once per event-loop turn.
class WindowFramePersistence : public QObject
{
    Q_OBJECT

public:
    WindowFramePersistence(WindowFrame frame, UserDefaults &defaults, QObject *parent = nullptr);

    // Moves the observation to `window` (null ends it).
    void attach(QWindow *window);
    // Places `window` at the remembered frame, if there is one.
    void restore(QWindow *window) const;

private:
    void scheduleSave();
    void save(bool closing);

    WindowFrame m_frame;
    UserDefaults &m_defaults;
    QPointer<QWindow> m_window;
    QList<QMetaObject::Connection> m_connections;
    bool m_saveQueued = false;
};

} // namespace nemba
