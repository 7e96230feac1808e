#include "DelegationThreadFeed.h"

namespace nemba {

DelegationThreadFeed::DelegationThreadFeed(QObject *parent)
    : QObject(parent)
{
}

void DelegationThreadFeed::publish(const QList<DelegationThread> &threads)
{
    // A listener that publishes again must not change the list it was handed.
    const QList<DelegationThread> published = threads;
    m_threads = published;
    Q_EMIT threadsChanged(published);
}

} // namespace nemba
