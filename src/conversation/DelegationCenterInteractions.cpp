// Questions and approvals of a running turn, and stopping it.

#include "DelegationCenter.h"

namespace nemba {

QCoro::Task<bool> DelegationCenter::restorePendingInteractions(QString threadID)
{
    // Merging a fetched pending list is not here yet: nothing is asked.
    Q_UNUSED(threadID);
    co_return false;
}

void DelegationCenter::cancelTurn(const QString &threadID, const std::optional<QString> &turnID)
{
    // Stopping a turn is not here yet.
    Q_UNUSED(threadID);
    Q_UNUSED(turnID);
}

} // namespace nemba
