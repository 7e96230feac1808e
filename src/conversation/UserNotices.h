#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace nemba {

// Things the person should know that no view asked for: a chat file set aside
// as damaged, chats that could not be saved, a bot that refused to rename or
// delete a chat. The window shows the first notice until it is dismissed, then
// the next. Main thread; postFromAnyThread hops there.
class UserNotices : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)

public:
    struct Notice
    {
        QString title;
        QString text;
        friend bool operator==(const Notice &, const Notice &) = default;
    };

    explicit UserNotices(QObject *parent = nullptr);

    // Queues a notice; one equal to a waiting notice is not queued twice.
    void post(const QString &title, const QString &text);
    // Queues a notice only the first time `key` is posted in this run.
    void postOnce(const QString &key, const QString &title, const QString &text);
    // postOnce from any thread; the notice arrives through the event loop.
    void postOnceFromAnyThread(const QString &key, const QString &title, const QString &text);

    [[nodiscard]] const QList<Notice> &pending() const { return m_pending; }
    [[nodiscard]] bool hasNotice() const { return !m_pending.isEmpty(); }
    [[nodiscard]] QString title() const { return hasNotice() ? m_pending.constFirst().title : QString(); }
    [[nodiscard]] QString text() const { return hasNotice() ? m_pending.constFirst().text : QString(); }
    // The person closed the notice shown; the next one follows.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    QList<Notice> m_pending;
    QSet<QString> m_postedKeys;
};

} // namespace nemba
