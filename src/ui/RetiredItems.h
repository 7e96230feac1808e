#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace nemba {

// Takes items whose owner is going (a view swapped for another) and deletes
// them a while after the window has shown a frame without them. Destroying a
// large view then costs a turn of its own after the new view is on screen,
// instead of lengthening the frame that brings the new one, or one of those
// that follow it while the new view makes itself: a chat's pane makes its
// transcript over the next few frames (its exchanges, its rows, then their
// views, each in a turn of its own), and a deletion due among them fell in
// the same turn as one of them. A retired item is hidden at once and kept
// under this object's parent item; without a shown window it is deleted in
// the next turn of the event loop. Main thread.
class RetiredItems : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    // From the first frame without them: longer than a new pane takes to
    // make its transcript on a loaded machine, some 100-150 ms. Each frame's
    // items keep their own time, however many are retired after them.
    static constexpr std::chrono::milliseconds kDeletionDelay{250};

    explicit RetiredItems(QObject *parent = nullptr);
    ~RetiredItems() override;

    // Call while the item's owner is being released (its Component.onDestruction):
    // the item is moved out of the owner, so the owner's deletion leaves it.
    Q_INVOKABLE void retire(QQuickItem *item);

private:
    void deleteShown();

    struct Shown
    {
        std::chrono::steady_clock::time_point due;
        QList<QPointer<QQuickItem>> items;
    };

    QList<QPointer<QQuickItem>> m_waiting;
    // Retired before a frame without them was shown, oldest first: deleted on the timer once due.
    QList<Shown> m_shown;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameSwapped;
    QTimer m_deletion;
};

} // namespace nemba
