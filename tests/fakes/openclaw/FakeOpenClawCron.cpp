/*
 * Plays the scheduled-job side of a gateway in memory: handlers registered on the gateway and
 * timers started by runs share the same jobs, sessions, histories and run entries. A cron.run
 * request is answered first; run then marks the job as running, opens a session and sends
 * "started", and two timers later add the answer and record the end. Jobs come in through addJob,
 * and serveSessions must be called before clients can read the sessions over the gateway. The
 * handlers capture this object, so it must live as long as the gateway can call them.
 */
#include "FakeOpenClawCron.h"

#include "FakeOpenClawGateway.h"

#include <QDateTime>
#include <QTimer>

namespace nemba::test {

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Gives an empty string when the value is not an object or the member is missing or not a string,
// so the handlers treat a missing id like an unknown one.
QString member(const QJsonValue &object, const char *key)
{
    return object.toObject().value(QString::fromLatin1(key)).toString();
}

} // namespace

FakeOpenClawCron::FakeOpenClawCron(FakeOpenClawGateway &gateway, QString agentID, QObject *parent)
    : QObject(parent)
    , m_gateway(gateway)
    , m_agentID(std::move(agentID))
{
    for (const char *method : {"cron.list", "cron.run", "cron.runs", "cron.remove"}) {
        // Names already listed are left alone, so the gateway does not advertise a method twice.
        if (!m_gateway.methods.contains(QLatin1String(method)))
            m_gateway.methods.append(QString::fromLatin1(method));
    }
    m_gateway.on(QStringLiteral("cron.list"), [this](const FakeOpenClawCall &call) {
        QJsonArray jobs;
        for (const QJsonObject &job : std::as_const(m_jobs))
            jobs.append(job);
        // The whole list goes out as one page whatever the request's parameters, hence offset 0
        // and no more to fetch.
        call.ok(QJsonObject{{QStringLiteral("jobs"), jobs},
                            {QStringLiteral("total"), jobs.size()},
                            {QStringLiteral("offset"), 0},
                            {QStringLiteral("hasMore"), false}});
    });
    m_gateway.on(QStringLiteral("cron.run"), [this](const FakeOpenClawCall &call) {
        const QString id = member(call.params, "id");
        const auto job = std::find_if(m_jobs.cbegin(), m_jobs.cend(),
                                      [&](const QJsonObject &entry) { return entry.value(QStringLiteral("id")) == id; });
        if (job == m_jobs.cend()) {
            call.error(QStringLiteral("INVALID_REQUEST"), QStringLiteral("unknown cron job id: ") + id);
            return;
        }
        // runningAtMs in the job's state is the only mark of a run in progress: run sets it and
        // the end timer removes it. The refusal is a successful reply with "ran" false, not an
        // error.
        if (job->value(QStringLiteral("state")).toObject().contains(QStringLiteral("runningAtMs"))) {
            call.ok(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("ran"), false},
                                {QStringLiteral("reason"), QStringLiteral("already-running")}});
            return;
        }
        // For job "j1" as the first run of this object the id is "manual:j1:1". The counter is
        // shared by all jobs, so a following run of "j2" gets "manual:j2:2".
        const QString runID = QStringLiteral("manual:%1:%2").arg(id).arg(++m_runs);
        call.ok(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("enqueued"), true}, {QStringLiteral("runId"), runID}});
        // Waits for the event loop so that the reply carrying the run id is sent before the
        // "started" event. The strings are captured by value because the request is gone by then.
        QTimer::singleShot(0, this, [this, id, runID] { run(id, runID); });
    });
    m_gateway.on(QStringLiteral("cron.runs"), [this](const FakeOpenClawCall &call) {
        // This request names the job by "jobId", where cron.run and cron.remove use "id". A job
        // without finished runs gives an empty list.
        call.ok(QJsonObject{{QStringLiteral("entries"), m_runEntries.value(member(call.params, "jobId"))}});
    });
    m_gateway.on(QStringLiteral("cron.remove"), [this](const FakeOpenClawCall &call) {
        const QString id = member(call.params, "id");
        // Removes every job with this id; finding none is still a successful reply, with "removed"
        // false. Sessions, histories and run entries of the job stay.
        const qsizetype removed = m_jobs.removeIf([&](const QJsonObject &job) { return job.value(QStringLiteral("id")) == id; });
        call.ok(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("removed"), removed > 0}});
    });
}

// The caller supplies the "id", which is neither made up nor checked for duplicates here. The
// agent id and both timestamps overwrite what the job brings, while the other defaults only fill
// gaps.
void FakeOpenClawCron::addJob(const QJsonObject &job)
{
    QJsonObject kept = job;
    const qint64 now = nowMs();
    kept.insert(QStringLiteral("agentId"), m_agentID);
    if (!kept.contains(QStringLiteral("enabled")))
        kept.insert(QStringLiteral("enabled"), true);
    if (!kept.contains(QStringLiteral("delivery")))
        kept.insert(QStringLiteral("delivery"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("none")}});
    if (!kept.contains(QStringLiteral("schedule"))) {
        kept.insert(QStringLiteral("schedule"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("cron")},
                                                            {QStringLiteral("expr"), QStringLiteral("0 8 * * *")},
                                                            {QStringLiteral("tz"), QStringLiteral("UTC")}});
    }
    kept.insert(QStringLiteral("createdAtMs"), now);
    kept.insert(QStringLiteral("updatedAtMs"), now);
    // The next run is put one hour ahead (3,600,000 ms) whatever the schedule says; no timer
    // follows it, and a job runs only when cron.run asks.
    if (!kept.contains(QStringLiteral("state")))
        kept.insert(QStringLiteral("state"), QJsonObject{{QStringLiteral("nextRunAtMs"), now + 3'600'000}});
    m_jobs.append(kept);
}

QJsonArray FakeOpenClawCron::sessionRows() const
{
    return m_sessions;
}

// An unknown session gives nullopt, which differs from a known one with no messages; the
// chat.history handler turns both into an empty list.
std::optional<QJsonArray> FakeOpenClawCron::history(const QString &sessionKey) const
{
    const auto found = m_histories.constFind(sessionKey);
    return found == m_histories.constEnd() ? std::nullopt : std::optional(*found);
}

void FakeOpenClawCron::serveSessions()
{
    m_gateway.on(QStringLiteral("sessions.list"), [this](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("sessions"), m_sessions}, {QStringLiteral("count"), m_sessions.size()}});
    });
    m_gateway.on(QStringLiteral("chat.history"), [this](const FakeOpenClawCall &call) {
        call.ok(QJsonObject{{QStringLiteral("messages"), history(member(call.params, "sessionKey")).value_or(QJsonArray())}});
    });
}

void FakeOpenClawCron::run(const QString &jobID, const QString &runID)
{
    // Looks the job up anew on each use, since adding or removing jobs between the timers can move
    // or delete the entry. The id is captured by value because the end timer keeps a copy of this
    // lambda after run has returned.
    const auto jobAt = [this, jobID]() -> QJsonObject * {
        for (QJsonObject &job : m_jobs) {
            if (job.value(QStringLiteral("id")) == jobID)
                return &job;
        }
        return nullptr;
    };
    QJsonObject *job = jobAt();
    if (!job)
        return;
    const qint64 startedAt = nowMs();
    const QString sessionID = QStringLiteral("%1-session-%2").arg(jobID).arg(m_runs);
    const QString key = QStringLiteral("agent:%1:cron:%2:run:%3").arg(m_agentID, jobID, sessionID);
    const QString name = job->value(QStringLiteral("name")).toString();
    const QString request = job->value(QStringLiteral("payload")).toObject().value(QStringLiteral("message")).toString();

    // value() returns a copy, so the changed state has to be inserted back into the job.
    QJsonObject state = job->value(QStringLiteral("state")).toObject();
    state.insert(QStringLiteral("runningAtMs"), startedAt);
    job->insert(QStringLiteral("state"), state);
    m_sessions.append(QJsonObject{{QStringLiteral("key"), key},
                                  {QStringLiteral("sessionId"), sessionID},
                                  {QStringLiteral("createdVia"), QStringLiteral("cron")},
                                  {QStringLiteral("displayName"), QStringLiteral("Cron: ") + name},
                                  {QStringLiteral("updatedAt"), startedAt}});
    m_histories.insert(key, QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                   {QStringLiteral("text"), request},
                                                   {QStringLiteral("timestamp"), startedAt}}});
    // Sent after the session row and the request message are stored, so a client that reacts to
    // "started" can already find both.
    m_gateway.sendEvent(QStringLiteral("cron"), QJsonObject{{QStringLiteral("jobId"), jobID},
                                                            {QStringLiteral("action"), QStringLiteral("started")},
                                                            {QStringLiteral("runAtMs"), startedAt}});

    // The answer lands in the session; the gateway records the run's end a moment later.
    const auto sessionDone = runTime * 3 / 4;
    // Both timers count from the start of the run: with a runTime of 200 ms the answer lands at
    // 150 ms and the end at 200 ms. The answer text is read when each timer fires, so a change
    // made during the run still takes effect.
    QTimer::singleShot(sessionDone, this, [this, key] {
        const qint64 answeredAt = nowMs();
        m_histories[key].append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                            {QStringLiteral("text"), answer},
                                            {QStringLiteral("timestamp"), answeredAt}});
        for (qsizetype i = 0; i < m_sessions.size(); ++i) {
            QJsonObject row = m_sessions.at(i).toObject();
            if (row.value(QStringLiteral("key")) == key) {
                row.insert(QStringLiteral("updatedAt"), answeredAt);
                m_sessions.replace(i, row);
            }
        }
    });
    QTimer::singleShot(runTime, this, [this, jobAt, jobID, runID, key, sessionID, startedAt] {
        // A job removed during its run gets no "finished" event and no run entry, though its
        // answer still reaches the session.
        QJsonObject *ended = jobAt();
        if (!ended)
            return;
        const qint64 endedAt = nowMs();
        QJsonObject state = ended->value(QStringLiteral("state")).toObject();
        state.remove(QStringLiteral("runningAtMs"));
        state.insert(QStringLiteral("lastRunAtMs"), startedAt);
        // Measured by the clock, so it can differ a little from runTime.
        state.insert(QStringLiteral("lastDurationMs"), endedAt - startedAt);
        state.insert(QStringLiteral("lastStatus"), QStringLiteral("ok"));
        state.insert(QStringLiteral("lastRunStatus"), QStringLiteral("ok"));
        state.insert(QStringLiteral("lastDeliveryStatus"), QStringLiteral("not-requested"));
        state.insert(QStringLiteral("consecutiveErrors"), 0);
        ended->insert(QStringLiteral("state"), state);
        ended->insert(QStringLiteral("updatedAtMs"), endedAt);
        const QJsonObject finished{{QStringLiteral("jobId"), jobID},
                                   {QStringLiteral("action"), QStringLiteral("finished")},
                                   {QStringLiteral("status"), QStringLiteral("ok")},
                                   {QStringLiteral("summary"), answer},
                                   {QStringLiteral("runAtMs"), startedAt},
                                   {QStringLiteral("durationMs"), endedAt - startedAt},
                                   {QStringLiteral("sessionId"), sessionID},
                                   {QStringLiteral("sessionKey"), key}};
        // The stored entry is the event plus "ts" and "runId"; the event itself goes out without
        // these two.
        QJsonObject entry = finished;
        entry.insert(QStringLiteral("ts"), endedAt);
        entry.insert(QStringLiteral("runId"), runID);
        // Prepending keeps the newest run first in the cron.runs reply.
        m_runEntries[jobID].prepend(entry);
        ++m_finished;
        // Comes last so that the job's state, the run entry and the count are up to date when a
        // client hears of the end.
        m_gateway.sendEvent(QStringLiteral("cron"), finished);
    });
}

} // namespace nemba::test
