#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace nemba {

class AgentRoster;
class BackendRegistry;
class CronOriginStore;
class LaunchRecordStore;

// Keeps the registry's bots managed on computer "local" in step with this
// computer's roster, and removes the launch records, omp state folders and
// cron-job origins of agents that left it. Main thread only.
class LocalAgentBridge : public QObject
{
    Q_OBJECT

public:
    static inline const QString computerID = QStringLiteral("local");

    // Null stores are skipped. `ompStateRoot` holds one folder per omp agent.
    LocalAgentBridge(AgentRoster &roster, BackendRegistry &registry, LaunchRecordStore *launches,
                     LaunchRecordStore *ompLaunches, CronOriginStore *cronOrigins, QString ompStateRoot,
                     QObject *parent = nullptr);

    // Prunes, publishes the roster to the registry and waits for its next change.
    void start();
    // Removes records of agents not in a complete roster; nothing when incomplete.
    void pruneStaleRecords();

    // The state folder of an omp agent; empty for an id that would leave the root.
    [[nodiscard]] static QString ompStateFolder(const QString &root, const QString &agentID);

private:
    AgentRoster &m_roster;
    BackendRegistry &m_registry;
    LaunchRecordStore *m_launches;
    LaunchRecordStore *m_ompLaunches;
    CronOriginStore *m_cronOrigins;
    const QString m_ompStateRoot;
    QMetaObject::Connection m_observation;
};

} // namespace nemba
