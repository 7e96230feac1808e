#pragma once

#include "AgentBackend.h"

#include <QStringList>

namespace nemba::test {

// An agent that keeps routines and a history in memory and logs each routine
// call as "<operation> <args>"; everything else is the refusing default.
class RoutineAgent final : public AgentBackend
{
public:
    QList<BackendRoutine> routineList;
    QList<BackendRoutineRun> runs;
    QList<BackendRoutineDraft> drafts;
    QList<ConversationTurn<BackendFile>> turns;
    QStringList log;

    BackendID id() const override { return BackendID::managed(QStringLiteral("local"), QStringLiteral("agent")); }
    BackendDescriptor descriptor() const override
    {
        return BackendDescriptor{BackendKind::hermes(), QStringLiteral("Routine agent"), QString()};
    }
    QCoro::Task<BackendCapabilities> capabilities(CancellationToken) override { co_return BackendCapabilities{}; }
    QCoro::Task<BackendSession> createSession(QString title, std::optional<QString>, CancellationToken) override
    {
        BackendSession session;
        session.id = QStringLiteral("s");
        session.title = title;
        co_return session;
    }
    QCoro::Task<BackendResult> send(QString, BackendInput, BackendUpdateSink, CancellationToken) override
    {
        co_return BackendResult{};
    }
    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken) override
    {
        log.append(QStringLiteral("history ") + sessionID);
        co_return turns;
    }

    QCoro::Task<QList<BackendRoutine>> routines(CancellationToken) override { co_return routineList; }
    QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken) override
    {
        log.append(QStringLiteral("create ") + draft.name);
        drafts.append(draft);
        co_return routine(QStringLiteral("r-new"), draft.name, draft.isEnabled);
    }
    QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft, CancellationToken) override
    {
        log.append(QStringLiteral("update %1 %2").arg(routineID, draft.name));
        drafts.append(draft);
        co_return routine(routineID, draft.name, draft.isEnabled);
    }
    QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled, CancellationToken) override
    {
        log.append(QStringLiteral("enable %1 %2").arg(routineID).arg(enabled));
        co_return routine(routineID, QStringLiteral("Digest"), enabled);
    }
    QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken) override
    {
        log.append(QStringLiteral("run ") + routineID);
        BackendRoutineRun run;
        run.id = QStringLiteral("run-1");
        run.routineID = routineID;
        run.outcome = BackendRunOutcome::ok();
        co_return run;
    }
    QCoro::Task<> deleteRoutine(QString routineID, CancellationToken) override
    {
        log.append(QStringLiteral("delete ") + routineID);
        co_return;
    }
    QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit, CancellationToken) override
    {
        log.append(QStringLiteral("runs %1 %2").arg(routineID).arg(limit));
        co_return runs;
    }

    static BackendRoutine routine(const QString &id, const QString &name, bool enabled)
    {
        BackendRoutine made;
        made.id = id;
        made.name = name;
        made.isEnabled = enabled;
        made.timing = BackendRoutineTiming::cron(QStringLiteral("0 8 * * *"));
        return made;
    }
};

} // namespace nemba::test
