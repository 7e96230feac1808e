#include "RetiredItems.h"

#include <QQuickWindow>

#include <utility>

namespace nemba {

RetiredItems::RetiredItems(QObject *parent)
    : QObject(parent)
{
}

RetiredItems::~RetiredItems()
{
    QObject::disconnect(m_frameSwapped);
}

void RetiredItems::retire(QQuickItem *item)
{
    if (!item)
        return;
    item->setVisible(false);
    QQuickWindow *window = item->window();
    auto *keeper = qobject_cast<QQuickItem *>(parent());
    if (!window || !window->isExposed() || !keeper || keeper->window() != window) {
        item->deleteLater();
        return;
    }
    // Found by no one looking the view up by name while it waits.
    item->setObjectName(QString());
    // Under an item of the same window the move touches none of its items.
    item->setParentItem(keeper);
    item->setParent(this);
    m_waiting.append(item);
    if (m_window != window) {
        QObject::disconnect(m_frameSwapped);
        m_frameSwapped = {};
        m_window = window;
    }
    if (!m_frameSwapped) {
        // Queued: the deletion takes a turn of its own after the swap.
        m_frameSwapped = connect(window, &QQuickWindow::frameSwapped, this, &RetiredItems::deleteWaiting,
                                 Qt::QueuedConnection);
    }
    window->update();
}

void RetiredItems::deleteWaiting()
{
    QObject::disconnect(m_frameSwapped);
    m_frameSwapped = {};
    const QList<QPointer<QQuickItem>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<QQuickItem> &item : waiting)
        delete item.data();
}

} // namespace nemba
