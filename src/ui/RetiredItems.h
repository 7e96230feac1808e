#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// Takes items whose owner is going (a view swapped for another) and deletes
// them once the window has shown a frame without them. Destroying a large view
// then costs a turn of its own after the new view is on screen, instead of
// lengthening the frame that brings the new one: a timer's turn, so input and
// timers due since the frame are served before it. A retired item is hidden at
// once and kept under this object's parent item; without a shown window it is
// deleted in the next turn of the event loop. Main thread.
class RetiredItems : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit RetiredItems(QObject *parent = nullptr);
    ~RetiredItems() override;

    // Call while the item's owner is being released (its Component.onDestruction):
    // the item is moved out of the owner, so the owner's deletion leaves it.
    Q_INVOKABLE void retire(QQuickItem *item);

private:
    void deleteShown();

    QList<QPointer<QQuickItem>> m_waiting;
    // Retired before a frame without them was shown: deleted on the timer.
    QList<QPointer<QQuickItem>> m_shown;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameSwapped;
    QTimer m_deletion;
};

} // namespace nemba
