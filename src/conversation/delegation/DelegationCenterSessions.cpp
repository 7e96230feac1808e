// Renaming, hiding and deleting bot sessions, one chain of operations per session.

#include "DelegationCenter.h"

#include "BackendRegistry.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

namespace nemba {

// Runs changes to a bot's sessions so that those for the same session happen one after another,
// while different sessions do not wait for each other. m_remoteSessionTasks holds the newest
// operation per backend and session; a new one takes that handle as its predecessor, replaces it
// and waits for it before calling the backend. Failures are logged and come back as false instead
// of an exception, so one failed step does not stop the chain.
NEMBA_DECLARE_LOGGING_CATEGORY(lcDelegation)

TaskHandle<bool> DelegationCenter::runSessionOperation(const BackendID &backendID, const QString &sessionID,
                                                       const SessionOperation &operation, SessionRefusals refusals)
{
    std::shared_ptr<AgentBackend> backend = m_registry.backend(backendID);
    if (!backend) {
        // The bot is gone, and its sessions with it as far as we can tell.
        const bool done = operation.kind() == SessionOperation::Kind::remove;
        return startTask([done](CancellationToken) -> QCoro::Task<bool> { co_return done; });
    }

    const RemoteSession key{backendID, sessionID};
    // Only the tail of the chain is stored. With a rename, a hide and a delete queued in that
    // order, the delete waits for the hide, the hide for the rename, and the map holds just the
    // delete.
    std::optional<TaskHandle<bool>> previous;
    if (const auto queued = m_remoteSessionTasks.constFind(key); queued != m_remoteSessionTasks.cend())
        previous = queued->task;
    const QUuid id = QUuid::createUuid();
    const QPointer<DelegationCenter> self(this);
    TaskHandle<bool> task = startTask([self, backend, key, operation, previous, id, refusals](CancellationToken) {
        return performSessionOperation(self, backend, key, operation, previous, id, refusals);
    });
    // An operation with nothing to wait for may already have ended; its own
    // clean-up ran before this entry existed, so the entry goes here.
    if (task.isFinished())
        m_remoteSessionTasks.remove(key);
    else
        m_remoteSessionTasks.insert(key, QueuedSessionOperation{id, task});
    return task;
}

QCoro::Task<bool> DelegationCenter::performSessionOperation(QPointer<DelegationCenter> self,
                                                            std::shared_ptr<AgentBackend> backend, RemoteSession key,
                                                            SessionOperation operation,
                                                            std::optional<TaskHandle<bool>> previous, QUuid id,
                                                            SessionRefusals refusals)
{
    if (previous) {
        // Whatever the earlier operation's outcome, this one goes after it.
        try {
            QCoro::Task<bool> earlier = previous->result();
            co_await std::move(earlier);
        } catch (...) {
        }
    }

    bool succeeded = true;
    try {
        // The work uses the shared backend and the copied key, not `self`, so it does not depend
        // on the center still being there after the wait.
        switch (operation.kind()) {
        case SessionOperation::Kind::rename: {
            QCoro::Task<> renaming = backend->renameSession(key.sessionID, operation.title());
            co_await std::move(renaming);
            break;
        }
        case SessionOperation::Kind::setHidden: {
            QCoro::Task<> hiding = backend->setSessionHidden(key.sessionID, operation.hidden());
            co_await std::move(hiding);
            break;
        }
        case SessionOperation::Kind::remove: {
            QCoro::Task<> deleting = backend->deleteSession(key.sessionID);
            co_await std::move(deleting);
            break;
        }
        }
    } catch (...) {
        // The log keeps the reason; a caller that shows it asked for it.
        const QString reason = describeError(std::current_exception());
        logInfo(QStringLiteral("A session operation failed: %1").arg(reason), lcDelegation());
        if (refusals)
            refusals->append(reason);
        succeeded = false;
    }

    if (self) {
        const auto entry = self->m_remoteSessionTasks.constFind(key);
        // Only the operation that is still the tail clears the entry. When a rename ends after a
        // hide was queued behind it, the id is the hide's, and removing it would let the next
        // operation start without waiting.
        if (entry != self->m_remoteSessionTasks.cend() && entry->id == id)
            self->m_remoteSessionTasks.remove(key);
    }
    co_return succeeded;
}

// Waits for every task even after one has failed, so nothing in the list is still running when it
// returns. An empty list gives true.
QCoro::Task<bool> DelegationCenter::awaitAllSucceeded(QList<TaskHandle<bool>> tasks)
{
    bool all = true;
    for (const TaskHandle<bool> &task : std::as_const(tasks)) {
        bool succeeded = false;
        try {
            QCoro::Task<bool> outcome = task.result();
            succeeded = co_await std::move(outcome);
        } catch (...) {
            setAside(lcDelegation(), "Changing a bot's session");
        }
        all = all && succeeded;
    }
    co_return all;
}

} // namespace nemba
