/*
 * Answers an agent back end's calls from public fields that a test fills in, and stores the
 * changes asked of it in those same fields. A routine, history or run call logs itself, waits at
 * its gate if one is set, and only then looks at its error and its data, so what a test alters
 * while the call is held shows in the answer. Create, update, run-now and delete share one gate
 * and one error through a common helper. Enabling, creating, updating and deleting edit the
 * routine list that later list calls return.
 */
#pragma once

#include "AgentBackend.h"
#include "BackendError.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/AsyncToolkit.h"

#include <QHash>
#include <QStringList>

#include <exception>
#include <optional>

namespace nemba::test {

// A bot with routines: it answers its routine list, its routine sessions and
// each session's history from what the test set, logs every call as
// "<operation> <argument>", and holds a call at its gate while one is set.
class RoutineBackend final : public AgentBackend
{
public:
    explicit RoutineBackend(BackendID backendID, QString name = QStringLiteral("Bot"))
        : m_id(std::move(backendID))
        , m_name(std::move(name))
    {
    }

    ~RoutineBackend() override
    {
        // A held call awaits one of these gates. Failing the gate ends that call with an exception
        // at its co_await, so it does not resume later and read members of a destroyed object.
        // Gates that were not set are skipped.
        for (std::optional<AsyncResult<void>> *gate : {&routinesGate, &historyGate, &enableGate, &runsGate, &changeGate}) {
            if (*gate)
                (*gate)->fail(std::make_exception_ptr(std::runtime_error("back end gone")));
        }
    }

    QList<BackendRoutine> routineList;
    std::exception_ptr routinesError;
    // Empty lets calls through. When set, a call stays suspended until the test finishes or fails
    // the gate.
    std::optional<AsyncResult<void>> routinesGate;
    QList<BackendSession> sessions;
    // Fails both listSessions and listSessionsOfOrigin; neither of them has a gate.
    std::exception_ptr sessionsError;
    QHash<QString, QList<ConversationTurn<BackendFile>>> histories;
    // Sessions whose history fails.
    QSet<QString> failingHistories;
    std::optional<AsyncResult<void>> historyGate;
    std::optional<AsyncResult<void>> enableGate;
    // Runs per routine id, in the bot's order; a run-now puts its run in front.
    QHash<QString, QList<BackendRoutineRun>> runLists;
    std::exception_ptr runsError;
    std::optional<AsyncResult<void>> runsGate;
    // Fails create, update, run-now and delete; holds them at the gate while set.
    std::exception_ptr changeError;
    std::optional<AsyncResult<void>> changeGate;
    // The id a create gives; an update keeps the routine's id unless this says otherwise.
    QString nextRoutineID = QStringLiteral("made");
    std::optional<QString> updatedID;
    // Drafts from creates and updates together, in the order in which they passed the change gate.
    // A refused change is in the log but not here.
    QList<BackendRoutineDraft> drafts;
    QStringList log;

    BackendID id() const override { return m_id; }
    BackendDescriptor descriptor() const override { return {BackendKind::responses(), m_name, QString()}; }

    QCoro::Task<BackendCapabilities> capabilities(CancellationToken = {}) override { co_return BackendCapabilities(); }

    QCoro::Task<QList<BackendRoutine>> routines(CancellationToken = {}) override
    {
        log.append(QStringLiteral("routines"));
        if (routinesGate) {
            // The copy lives in the coroutine frame, so the test may reset or replace the optional
            // while this call is still waiting on it.
            const AsyncResult<void> gate = *routinesGate;
            co_await gate;
        }
        // Checked after the gate, so a test can hold the call first and decide on its failure
        // later.
        if (routinesError)
            std::rethrow_exception(routinesError);
        // QCoro moves what co_return names: hand out a copy.
        QList<BackendRoutine> listed = routineList;
        co_return listed;
    }

    QCoro::Task<QList<BackendSession>> listSessions(CancellationToken = {}) override
    {
        log.append(QStringLiteral("listSessions"));
        if (sessionsError)
            std::rethrow_exception(sessionsError);
        QList<BackendSession> listed = sessions;
        co_return listed;
    }

    QCoro::Task<QList<BackendSession>> listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken = {}) override
    {
        log.append(QStringLiteral("sessionsOfOrigin ") + rawValue(origin));
        if (sessionsError)
            std::rethrow_exception(sessionsError);
        QList<BackendSession> matching;
        // Sessions keep the order the test gave them, and no match gives an empty list, not an
        // error.
        for (const BackendSession &session : std::as_const(sessions)) {
            if (session.origin == origin)
                matching.append(session);
        }
        co_return matching;
    }

    QCoro::Task<QList<ConversationTurn<BackendFile>>> history(QString sessionID, CancellationToken = {}) override
    {
        log.append(QStringLiteral("history ") + sessionID);
        if (historyGate) {
            const AsyncResult<void> gate = *historyGate;
            co_await gate;
        }
        if (failingHistories.contains(sessionID))
            throw BackendError::server(QStringLiteral("The history could not be read."));
        // A session without an entry reads as an empty history. To make a read fail, its id has to
        // be in failingHistories.
        co_return histories.value(sessionID);
    }

    QCoro::Task<BackendRoutine> setRoutineEnabled(QString routineID, bool enabled, CancellationToken = {}) override
    {
        log.append(QStringLiteral("setEnabled %1 %2").arg(routineID, enabled ? QStringLiteral("true") : QStringLiteral("false")));
        if (enableGate) {
            const AsyncResult<void> gate = *enableGate;
            co_await gate;
        }
        // Changes the stored routine through the reference, so the next routines() call reports
        // the new state; the caller gets a copy. Nothing suspends inside the loop, so the list
        // cannot change while it is walked.
        for (BackendRoutine &routine : routineList) {
            if (routine.id == routineID) {
                routine.isEnabled = enabled;
                BackendRoutine changed = routine;
                co_return changed;
            }
        }
        throw BackendError::server(QStringLiteral("No such routine."));
    }

    QCoro::Task<QList<BackendRoutineRun>> routineRuns(QString routineID, qint64 limit, CancellationToken = {}) override
    {
        log.append(QStringLiteral("runs %1 %2").arg(routineID).arg(limit));
        if (runsGate) {
            const AsyncResult<void> gate = *runsGate;
            co_await gate;
        }
        if (runsError)
            std::rethrow_exception(runsError);
        // The limit shows in the log only: the whole stored list comes back whatever its value,
        // and an unknown routine gives an empty list.
        co_return runLists.value(routineID);
    }

    QCoro::Task<BackendRoutine> createRoutine(BackendRoutineDraft draft, CancellationToken = {}) override
    {
        log.append(QStringLiteral("create ") + draft.name);
        // If this throws, neither the drafts nor the routine list has been touched.
        co_await passChangeGate();
        drafts.append(draft);
        BackendRoutine made = fromDraft(nextRoutineID, draft);
        routineList.append(made);
        co_return made;
    }

    QCoro::Task<BackendRoutine> updateRoutine(QString routineID, BackendRoutineDraft draft, CancellationToken = {}) override
    {
        log.append(QStringLiteral("update ") + routineID);
        co_await passChangeGate();
        drafts.append(draft);
        // With updatedID set to "r2", updating "r1" replaces the entry found under "r1" with one
        // whose id is "r2", so "r1" is gone from the list. Without it the id stays "r1". An id
        // that is not in the list changes nothing there, yet the made routine is still returned.
        BackendRoutine made = fromDraft(updatedID.value_or(routineID), draft);
        for (BackendRoutine &routine : routineList) {
            if (routine.id == routineID)
                routine = made;
        }
        co_return made;
    }

    QCoro::Task<BackendRoutineRun> runRoutine(QString routineID, CancellationToken = {}) override
    {
        log.append(QStringLiteral("run ") + routineID);
        co_await passChangeGate();
        // The run and session ids are fixed, so repeated run-nows give equal ids and differ only
        // in the routine id.
        BackendRoutineRun started;
        started.id = QStringLiteral("started");
        started.routineID = routineID;
        started.sessionID = QStringLiteral("started-session");
        co_return started;
    }

    QCoro::Task<> deleteRoutine(QString routineID, CancellationToken = {}) override
    {
        log.append(QStringLiteral("delete ") + routineID);
        co_await passChangeGate();
        // Deleting an id that is not in the list succeeds and removes nothing.
        routineList.removeIf([&](const BackendRoutine &routine) { return routine.id == routineID; });
    }

    QCoro::Task<BackendSession> createSession(QString, std::optional<QString>, CancellationToken = {}) override
    {
        throw BackendError::unsupported(QStringLiteral("This bot does not create sessions here."));
        // Never reached, but the co_return makes this function a coroutine. The exception is
        // therefore kept in the task and thrown where the caller awaits it, not at the call
        // itself.
        co_return BackendSession();
    }

    QCoro::Task<BackendResult> send(QString, BackendInput, BackendUpdateSink, CancellationToken = {}) override
    {
        throw BackendError::unsupported(QStringLiteral("This bot does not take turns here."));
        co_return BackendResult();
    }

    // The history log entries only.
    [[nodiscard]] QStringList historyReads() const { return log.filter(QStringLiteral("history ")); }
    // Counts entries equal to "routines", so entries of other calls that merely contain similar
    // text are left out.
    [[nodiscard]] qsizetype routineReads() const { return log.count(QStringLiteral("routines")); }

private:
    // Common entry of the four changing calls. They log before it and change state after it, so a
    // test can see that a change was asked for while it is held. The error is read after the wait
    // and can be set during it.
    QCoro::Task<> passChangeGate()
    {
        if (changeGate) {
            const AsyncResult<void> gate = *changeGate;
            co_await gate;
        }
        if (changeError)
            std::rethrow_exception(changeError);
    }

    static BackendRoutine fromDraft(const QString &id, const BackendRoutineDraft &draft)
    {
        BackendRoutine made;
        made.id = id;
        made.name = draft.name;
        made.prompt = draft.prompt;
        made.timing = draft.timing;
        made.isEnabled = draft.isEnabled;
        made.originSessionID = draft.originSessionID;
        made.allowedActions = BackendRoutineActions(0x1f);
        return made;
    }

    BackendID m_id;
    QString m_name;
};

} // namespace nemba::test
