#pragma once

#include "DelegationThread.h"

#include <QList>
#include <QObject>

namespace nemba {

// The delegation center's published thread list: the current list, and a
// signal carrying each new one, emitted on the main thread. Whoever owns the
// threads publishes through it; listeners work from the list they are handed.
class DelegationThreadFeed : public QObject
{
    Q_OBJECT

public:
    explicit DelegationThreadFeed(QObject *parent = nullptr);

    [[nodiscard]] const QList<DelegationThread> &threads() const { return m_threads; }

    // Stores the list and emits it, also when it equals the current one.
    void publish(const QList<DelegationThread> &threads);

Q_SIGNALS:
    void threadsChanged(const QList<nemba::DelegationThread> &threads);

private:
    QList<DelegationThread> m_threads;
};

} // namespace nemba
