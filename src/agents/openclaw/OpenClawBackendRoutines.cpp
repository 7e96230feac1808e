/*
 * Lists, creates, changes, runs and deletes an agent's routines through the gateway's "cron"
 * requests. The list is read page by page and started over when the gateway's snapshot revision
 * changes between pages, so that pages of different states are not mixed. Creating, updating and
 * enabling all end in routineFromReply, which reads the changed routine out of the reply and fails
 * if there is none. What a routine is read as also depends on the methods the gateway advertises,
 * so these are fetched once the connection is up.
 */
#include "OpenClawBackend.h"
#include "OpenClawRoutines.h"

#include "BackendError.h"

#include <QJsonArray>

#include <algorithm>

// Every routine operation keeps its own copy of the connection and agent id:
// the back end may go while a request is on its way.

namespace nemba {

namespace {

const QString jobListChanged = QStringLiteral("OpenClaw's job list kept changing while it was read.");
// Counts whole attempts at the list: the first and second change of revision start over, the third
// throws.
constexpr int maxListPasses = 3;

void appendRoutines(QList<BackendRoutine> &routines, const QJsonArray &jobs, const QSet<QString> &methods)
{
    for (const QJsonValue &job : jobs) {
        // A job that cannot be read as a routine is left out, and the rest of the list still
        // counts.
        if (std::optional<BackendRoutine> routine = openclaw::routineFromJob(job, methods))
            routines.append(std::move(*routine));
    }
}

// Gives nothing when the gateway sends no revision as a string; routines then has nothing to
// compare and skips the check for that page.
std::optional<QString> snapshotRevision(const QJsonObject &reply)
{
    const QJsonValue revision = reply.value(QStringLiteral("snapshotRevision"));
    return revision.isString() ? std::optional<QString>(revision.toString()) : std::nullopt;
}

} // namespace

// Shared end of the calls that change a routine. The failure text comes from the caller, as only
// it knows which operation the user asked for.
QCoro::Task<BackendRoutine> OpenClawBackend::routineFromReply(std::shared_ptr<OpenClawConnection> connection, QJsonValue reply,
                                                              QString failure)
{
    co_await connection->ensureConnected();
    const QSet<QString> methods = openclaw::routineMethods(connection->advertisedMethods());
    std::optional<BackendRoutine> routine = openclaw::routineFromJob(openclaw::replyJob(reply), methods);
    if (!routine)
        throw BackendError::badResponse(failure);
    co_return std::move(*routine);
}

// Reads the whole list, disabled routines included, by following the offsets the gateway's pages
// lead to.
QCoro::Task<QList<BackendRoutine>> OpenClawBackend::routines(CancellationToken token)
{
    startCronWatch();
    const std::shared_ptr<OpenClawConnection> connection = m_connection;
    const QString agentID = m_agentID;
    co_await connection->ensureConnected();
    const QSet<QString> methods = openclaw::routineMethods(connection->advertisedMethods());

    QList<BackendRoutine> routines;
    std::int64_t offset = 0;
    std::optional<QString> expectedRevision;
    int pass = 0;
    // Limits a pass to maxCronPages pages. At the limit the routines gathered so far are returned
    // without an error.
    int pagesInPass = 0;
    for (;;) {
        const QJsonObject params{{QStringLiteral("agentId"), agentID},
                                 {QStringLiteral("includeDisabled"), true},
                                 {QStringLiteral("limit"), openclaw::cronPageSize},
                                 {QStringLiteral("offset"), qint64(offset)}};
        const QJsonValue reply = co_await connection->request(QStringLiteral("cron.list"), params, false, {}, token);
        // A bare array carries no offset or revision, so it is taken as the last of the list.
        if (reply.isArray()) {
            appendRoutines(routines, reply.toArray(), methods);
            co_return routines;
        }
        if (!reply.isObject())
            co_return routines;
        const QJsonObject page = reply.toObject();
        const std::optional<QString> revision = snapshotRevision(page);
        // Both revisions must be known to differ. If the first page has revision "a" and the
        // second "b", the routines read so far are thrown away and reading resumes at offset 0.
        if (expectedRevision && revision && *expectedRevision != *revision) {
            if (++pass == maxListPasses)
                throw BackendError::server(jobListChanged);
            routines.clear();
            offset = 0;
            // Must be forgotten along with the offset, or the first page of the new pass would be
            // compared with the old revision and count as another change.
            expectedRevision.reset();
            pagesInPass = 0;
            continue;
        }
        const QJsonArray jobs = page.value(QStringLiteral("jobs")).toArray();
        appendRoutines(routines, jobs, methods);
        const std::optional<std::int64_t> next = openclaw::nextCronOffset(page, offset, jobs.size());
        // An offset that does not grow would read the same page for ever.
        if (!next || *next <= offset || ++pagesInPass >= openclaw::maxCronPages)
            co_return routines;
        // Each page is checked against the one before it, so a page without a revision also leaves
        // the next one unchecked.
        expectedRevision = revision;
        offset = *next;
    }
}

QCoro::Task<BackendRoutine> OpenClawBackend::createRoutine(BackendRoutineDraft draft, CancellationToken token)
{
    const std::shared_ptr<OpenClawConnection> connection = m_connection;
    const QString agentID = m_agentID;
    // The advertised methods are only looked at once connected; asking for support first gives a
    // clear message instead of a failed request.
    co_await connection->ensureConnected();
    if (!connection->advertisedMethods().contains(QStringLiteral("cron.add")))
        throw BackendError::unsupported(QStringLiteral("This OpenClaw gateway cannot create routines."));
    const QJsonObject params = openclaw::cronAddParams(draft, agentID);
    const QJsonValue reply = co_await connection->request(QStringLiteral("cron.add"), params, false, {}, token);
    co_return co_await routineFromReply(connection, reply, QStringLiteral("OpenClaw did not create the routine."));
}

QCoro::Task<BackendRoutine> OpenClawBackend::updateRoutine(QString routineID, BackendRoutineDraft draft, CancellationToken token)
{
    const std::shared_ptr<OpenClawConnection> connection = m_connection;
    // The request names the routine by "id" and carries the draft's changes under "patch".
    const QJsonObject params{{QStringLiteral("id"), routineID}, {QStringLiteral("patch"), openclaw::cronPatch(draft)}};
    const QJsonValue reply = co_await connection->request(QStringLiteral("cron.update"), params, false, {}, token);
    co_return co_await routineFromReply(connection, reply, QStringLiteral("OpenClaw did not update the routine."));
}

// Pausing and resuming is an update whose patch holds nothing but the "enabled" member; the flag
// also picks the failure text.
QCoro::Task<BackendRoutine> OpenClawBackend::setRoutineEnabled(QString routineID, bool enabled, CancellationToken token)
{
    const std::shared_ptr<OpenClawConnection> connection = m_connection;
    const QJsonObject params{{QStringLiteral("id"), routineID}, {QStringLiteral("patch"), QJsonObject{{QStringLiteral("enabled"), enabled}}}};
    const QJsonValue reply = co_await connection->request(QStringLiteral("cron.update"), params, false, {}, token);
    const QString failure = enabled ? QStringLiteral("OpenClaw did not resume the routine.") : QStringLiteral("OpenClaw did not pause the routine.");
    co_return co_await routineFromReply(connection, reply, failure);
}

QCoro::Task<BackendRoutineRun> OpenClawBackend::runRoutine(QString routineID, CancellationToken token)
{
    const QJsonObject params{{QStringLiteral("id"), routineID}, {QStringLiteral("mode"), QStringLiteral("force")}};
    const QJsonValue reply = co_await call(QStringLiteral("cron.run"), params, token);
    co_return openclaw::runStartFromReply(reply, routineID);
}

QCoro::Task<> OpenClawBackend::deleteRoutine(QString routineID, CancellationToken token)
{
    const QJsonObject params{{QStringLiteral("id"), routineID}};
    const QJsonValue reply = co_await call(QStringLiteral("cron.remove"), params, token);
    // Only an explicit false counts as failure. A reply without "removed" yields an undefined
    // value, which differs from false, and the deletion passes as done.
    if (reply.toObject().value(QStringLiteral("removed")) == QJsonValue(false))
        throw BackendError::server(QStringLiteral("OpenClaw has no routine ") + routineID + QStringLiteral(" to delete."));
}

QCoro::Task<QList<BackendRoutineRun>> OpenClawBackend::routineRuns(QString routineID, qint64 limit, CancellationToken token)
{
    // A limit of 0 or below asks for one run, and one above maxRunsLimit for that maximum.
    const QJsonObject params{{QStringLiteral("jobId"), routineID},
                             {QStringLiteral("limit"), std::clamp<qint64>(limit, 1, openclaw::maxRunsLimit)}};
    const QJsonValue reply = co_await call(QStringLiteral("cron.runs"), params, token);
    const QJsonValue entries = reply.toObject().value(QStringLiteral("entries"));
    // An empty array is a routine that has not run yet; a missing one is a broken reply and must
    // not look the same.
    if (!entries.isArray())
        throw BackendError::badResponse(QStringLiteral("OpenClaw did not list the routine's runs."));
    QList<BackendRoutineRun> runs;
    for (const QJsonValue &entry : entries.toArray()) {
        // Entries that cannot be read are skipped, so fewer runs than the limit does not prove
        // there are no more.
        if (std::optional<BackendRoutineRun> run = openclaw::runFromEntry(entry, routineID))
            runs.append(std::move(*run));
    }
    co_return runs;
}

} // namespace nemba
