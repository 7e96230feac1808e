/*
 * Queues notices for the window, with the front of m_pending as the one on show, and emits changed
 * only when that queue has really changed.
 */
#include "UserNotices.h"

#include <QMetaObject>

namespace nemba {

UserNotices::UserNotices(QObject *parent)
    : QObject(parent)
{
}

void UserNotices::post(const QString &title, const QString &text)
{
    const Notice notice{title, text};
    if (m_pending.contains(notice))
        return;
    m_pending.append(notice);
    Q_EMIT changed();
}

void UserNotices::postOnce(const QString &key, const QString &title, const QString &text)
{
    if (m_postedKeys.contains(key))
        return;
    // The key stays after the notice is dismissed, so a repeated failure is reported once per
    // object.
    m_postedKeys.insert(key);
    post(title, text);
}

void UserNotices::postOnceFromAnyThread(const QString &key, const QString &title, const QString &text)
{
    QMetaObject::invokeMethod(this, [this, key, title, text] { postOnce(key, title, text); }, Qt::AutoConnection);
}

void UserNotices::dismiss()
{
    if (m_pending.isEmpty())
        return;
    m_pending.removeFirst();
    Q_EMIT changed();
}

} // namespace nemba
