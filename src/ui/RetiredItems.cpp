#include "RetiredItems.h"

#include <QQuickWindow>

#include <utility>

namespace nemba {

RetiredItems::RetiredItems(QObject *parent)
    : QObject(parent)
{
    m_deletion.setSingleShot(true);
    // Never early: a coarse timer may fire before its items are due.
    m_deletion.setTimerType(Qt::PreciseTimer);
    connect(&m_deletion, &QTimer::timeout, this, &RetiredItems::deleteShown);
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
        // Queued, then a timer's turn: the work posted with the frame (the
        // rest of the switch that made it) is not held up by the deletion either.
        m_frameSwapped = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                QObject::disconnect(m_frameSwapped);
                m_frameSwapped = {};
                // Those retired from now on wait for a frame of their own.
                m_shown.append({std::chrono::steady_clock::now() + kDeletionDelay, std::exchange(m_waiting, {})});
                if (!m_deletion.isActive())
                    m_deletion.start(kDeletionDelay);
            },
            Qt::QueuedConnection);
    }
    window->update();
}

void RetiredItems::deleteShown()
{
    const auto now = std::chrono::steady_clock::now();
    QList<QPointer<QQuickItem>> due;
    while (!m_shown.isEmpty() && m_shown.constFirst().due <= now)
        due.append(m_shown.takeFirst().items);
    if (!m_shown.isEmpty())
        m_deletion.start(std::chrono::ceil<std::chrono::milliseconds>(m_shown.constFirst().due - now));
    for (const QPointer<QQuickItem> &item : due)
        delete item.data();
}

} // namespace nemba
