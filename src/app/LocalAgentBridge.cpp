#include "LocalAgentBridge.h"

#include "GatewaySide.h"

#include "BackendRegistry.h"
#include "foundation/text/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace nemba {

LocalAgentBridge::LocalAgentBridge(AgentRoster &roster, BackendRegistry &registry, LaunchRecordStore *launches,
                                   LaunchRecordStore *ompLaunches, CronOriginStore *cronOrigins, QString ompStateRoot,
                                   QObject *parent)
    : QObject(parent)
    , m_roster(roster)
    , m_registry(registry)
    , m_launches(launches)
    , m_ompLaunches(ompLaunches)
    , m_cronOrigins(cronOrigins)
    , m_ompStateRoot(std::move(ompStateRoot))
{
}

QString LocalAgentBridge::ompStateFolder(const QString &root, const QString &agentID)
{
    if (!isPlainFileName(agentID) || agentID.contains(QLatin1String("..")))
        return {};
    return QDir(root).filePath(agentID);
}

void LocalAgentBridge::start()
{
    pruneStaleRecords();
    m_registry.reconcileManagedAgents(m_roster.agents(), m_roster.isComplete(), computerID);
    // One pending observation: the first change after this run schedules the next run.
    disconnect(m_observation);
    m_observation = connect(
        &m_roster, &AgentRoster::agentsChanged, this,
        [this] { QMetaObject::invokeMethod(this, &LocalAgentBridge::start, Qt::QueuedConnection); },
        Qt::SingleShotConnection);
}

void LocalAgentBridge::pruneStaleRecords()
{
    // A roster that could not be read whole never causes removals.
    if (!m_roster.isComplete())
        return;
    QSet<QString> live;
    QSet<QString> liveBots;
    const QString botPrefix = QStringLiteral("managed.") + computerID + QLatin1Char('.');
    for (const ManifestAgent &agent : m_roster.agents()) {
        live.insert(agent.id);
        liveBots.insert(botPrefix + agent.id);
    }
    if (m_launches) {
        for (const QString &id : m_launches->agentIDs()) {
            if (!live.contains(id))
                m_launches->remove(id);
        }
    }
    if (m_ompLaunches) {
        for (const QString &id : m_ompLaunches->agentIDs()) {
            if (live.contains(id))
                continue;
            m_ompLaunches->remove(id);
            // A missing folder or one that cannot be removed is left as it is.
            const QString folder = ompStateFolder(m_ompStateRoot, id);
            if (folder.isEmpty())
                continue;
            // A link is removed as a link: emptying what it points to would
            // delete files that were never this agent's.
            if (QFileInfo(folder).isSymLink())
                QFile::remove(folder);
            else
                QDir(folder).removeRecursively();
        }
    }
    if (m_cronOrigins) {
        for (const QString &botID : m_cronOrigins->botIDs()) {
            if (botID.startsWith(botPrefix) && !liveBots.contains(botID))
                m_cronOrigins->remove(botID);
        }
    }
}

} // namespace nemba
