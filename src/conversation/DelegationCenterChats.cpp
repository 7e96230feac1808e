// Operations on whole chats: deleting, archiving, renaming, rebinding, and
// what the chat side asks about a chat's threads.

#include "DelegationCenter.h"

namespace nemba {

namespace {

TaskHandle<bool> settled(bool value)
{
    return startTask([value](CancellationToken) -> QCoro::Task<bool> { co_return value; });
}

} // namespace

// Not here yet: each operation below answers as if its chat had no threads.

QList<DelegationThread> DelegationCenter::removeChat(const QString &)
{
    return {};
}

TaskHandle<bool> DelegationCenter::deleteSessions(const QList<DelegationThread> &)
{
    return settled(true);
}

void DelegationCenter::reinsertThreads(const QList<DelegationThread> &) {}

TaskHandle<bool> DelegationCenter::setArchived(const QString &, bool)
{
    return settled(true);
}

TaskHandle<bool> DelegationCenter::renameSessions(const QString &, const QString &)
{
    return settled(true);
}

void DelegationCenter::rebindBackendIDs(const BackendIDMap &) {}

void DelegationCenter::rebindFiles(const BackendIDMap &, const QSet<FileReference> &) {}

QList<FileReference> DelegationCenter::allFileReferences() const
{
    return {};
}

QList<FileReference> DelegationCenter::turnFileReferences() const
{
    return {};
}

std::optional<BackendID> DelegationCenter::lastSessionBackendID(const QString &) const
{
    return std::nullopt;
}

std::optional<BackendSessionConfiguration> DelegationCenter::reportedConfiguration(const QString &,
                                                                                   const BackendID &) const
{
    return std::nullopt;
}

BackendSessionConfigurationChange DelegationCenter::acceptedConfiguration(const QString &, const BackendID &) const
{
    return {};
}

BackendSessionConfigurationChange DelegationCenter::pendingConfiguration(const QString &, const BackendID &) const
{
    return {};
}

} // namespace nemba
