#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace nemba::test {

class FakeOpenClawGateway;

// Cron jobs on a fake gateway, reported the way an OpenClaw gateway reports
// them: "cron.list", "cron.run" (run at once: "enqueued" with a run id),
// "cron.runs" and "cron.remove". While a run goes the job's state has
// "runningAtMs"; once it has ended, "lastRunAtMs" is when it started,
// "lastDurationMs" how long it took, "lastStatus" its outcome. The run's
// session ("agent:<agent>:cron:<job>:run:<id>", created via "cron") has no
// "status" and is last touched a little before the run ends. A "cron" event
// says when a run starts and when it finishes. Runs take `runTime`.
class FakeOpenClawCron : public QObject
{
    Q_OBJECT

public:
    explicit FakeOpenClawCron(FakeOpenClawGateway &gateway, QString agentID = QStringLiteral("main"),
                              QObject *parent = nullptr);

    std::chrono::milliseconds runTime{300};
    // What every run answers.
    QString answer = QStringLiteral("Three headlines this morning: rain in the north, a new bridge, and the fair opens.");

    // A job as "cron.add" would keep it: at least "id" and "name"; its
    // "payload" "message" is the run's request.
    void addJob(const QJsonObject &job);

    // The run sessions so far, as "sessions.list" rows, and one's messages as
    // "chat.history" gives them; the owner serves both with its own sessions.
    [[nodiscard]] QJsonArray sessionRows() const;
    [[nodiscard]] std::optional<QJsonArray> history(const QString &sessionKey) const;
    // Serves "sessions.list" and "chat.history" with the run sessions alone.
    void serveSessions();

    [[nodiscard]] int finishedRuns() const { return m_finished; }

private:
    void run(const QString &jobID, const QString &runID);

    FakeOpenClawGateway &m_gateway;
    QString m_agentID;
    QList<QJsonObject> m_jobs;
    QJsonArray m_sessions;
    QHash<QString, QJsonArray> m_histories;
    QHash<QString, QJsonArray> m_runEntries;
    int m_runs = 0;
    int m_finished = 0;
};

} // namespace nemba::test
