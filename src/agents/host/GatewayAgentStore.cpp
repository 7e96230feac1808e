/*
 * Holds the agent roster in memory and mirrors it to the user defaults as a JSON array, with
 * secrets kept apart in the credential store. Adding, updating and removing edit a copy of the
 * list and pass it to setAgents(), which signals only a real difference; the secret is written or
 * removed next, and persist() comes last. A stored roster that cannot be decoded leaves the list
 * empty and marked incomplete, and its bytes move to a second key before the next write replaces
 * them. Addresses set through setURL() and helper problems are not persisted by their setters.
 */
#include "GatewayAgentStore.h"

#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/StorageRoots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <stdexcept>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcRoster, "gateway.roster")

const QString idKey = QStringLiteral("id");
const QString kindKey = QStringLiteral("kind");
const QString nameKey = QStringLiteral("name");
const QString urlKey = QStringLiteral("url");
const QString strengthsKey = QStringLiteral("strengths");
const QString memoryKey = QStringLiteral("memoryKey");
const QString vendorAgentIDKey = QStringLiteral("vendorAgentID");
const QString runtimeKey = QStringLiteral("runtime");

// A member that is missing or null reads as none; any other non-text makes the entry unreadable.
bool readText(const QJsonObject &object, const QString &key, std::optional<QString> &into)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

// Only the id is required. Other missing members get defaults, but a member of the wrong type,
// such as a number for the name, rejects the entry.
std::optional<GatewayAgent> decodeAgent(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<QString> id, kind, name, url, strengths, memory, vendorAgentID, runtime;
    const bool readable = readText(object, idKey, id) && readText(object, kindKey, kind)
                          && readText(object, nameKey, name) && readText(object, urlKey, url)
                          && readText(object, strengthsKey, strengths) && readText(object, memoryKey, memory)
                          && readText(object, vendorAgentIDKey, vendorAgentID) && readText(object, runtimeKey, runtime);
    if (!readable || !id)
        return std::nullopt;
    // Rosters from before kinds existed held Hermes agents only.
    return GatewayAgent{*id,
                        kind.value_or(QStringLiteral("hermes")),
                        name.value_or(QString()),
                        url.value_or(QString()),
                        strengths.value_or(QString()),
                        memory.value_or(QString()),
                        vendorAgentID,
                        runtime};
}

// All or nothing: one unreadable entry rejects the whole roster, so load() keeps the full bytes
// aside rather than dropping that agent silently. An empty array is a valid, empty roster.
std::optional<QList<GatewayAgent>> decodeRoster(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<GatewayAgent> agents;
    const QJsonArray entries = document.array();
    for (const QJsonValue &entry : entries) {
        std::optional<GatewayAgent> agent = decodeAgent(entry);
        if (!agent)
            return std::nullopt;
        agents.append(std::move(*agent));
    }
    return agents;
}

QByteArray encodeRoster(const QList<GatewayAgent> &agents)
{
    QJsonArray entries;
    for (const GatewayAgent &agent : agents) {
        // A built-in agent's address lives only as long as its helper process.
        QJsonObject object{
            {idKey, agent.id},
            {kindKey, agent.kind},
            {nameKey, agent.name},
            {urlKey, agent.isBuiltIn() ? QString() : agent.url},
            {strengthsKey, agent.strengths},
            {memoryKey, agent.memoryNamespace},
        };
        // The optional members are left out when unset, so they read back as none and not as empty
        // text.
        if (agent.vendorAgentID)
            object.insert(vendorAgentIDKey, *agent.vendorAgentID);
        if (agent.runtime)
            object.insert(runtimeKey, *agent.runtime);
        entries.append(object);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

QString defaultAgentsFolder()
{
    // The generic location carries no application name, so the folder for it is added by hand.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Nemba/Agents");
}

} // namespace

// The default hooks let remove() work before others are installed: a built-in agent's folder goes
// to the Trash, while restoring and restarting do nothing.
GatewayAgentStore::GatewayAgentStore(UserDefaults &defaults, std::shared_ptr<CredentialStore> credentials,
                                     QString agentsFolder, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_credentials(credentials)
    , m_secrets(std::move(credentials))
    , m_agentsFolder(agentsFolder.isEmpty() ? defaultAgentsFolder() : std::move(agentsFolder))
    , m_prepareManagedRemoval([this](const QString &id) { moveStateFolderToTrash(id); })
    , m_restoreManagedAgent([](const QString &) {})
    , m_restartManagedAgent([](const QString &) {})
{
    load();
}

GatewayAgentStore::~GatewayAgentStore() = default;

void GatewayAgentStore::load()
{
    const std::optional<QByteArray> stored = m_defaults.data(defaultsKey);
    if (!stored)
        return;
    if (std::optional<QList<GatewayAgent>> agents = decodeRoster(*stored)) {
        m_agents = std::move(*agents);
        return;
    }
    // Set directly, without the signal: the constructor runs this before anyone can be connected.
    m_isComplete = false;
    m_unreadable = *stored;
    logWarning(QStringLiteral("stored agent roster unreadable (%1 bytes); kept aside before the next change")
                   .arg(stored->size()),
               lcRoster());
}

// Writes the list as it is now, so callers must have changed m_agents first. A successful pass
// also makes the roster complete again, since the stored bytes now match the list.
void GatewayAgentStore::persist()
{
    const QByteArray encoded = encodeRoster(m_agents);
    if (m_unreadable) {
        // The write below replaces it whole: keep it where nothing reads it, so no agent is lost for good.
        m_defaults.set(unreadableKey, *m_unreadable);
        // Cleared so that later writes do not store the same old bytes again.
        m_unreadable.reset();
        logWarning(QStringLiteral("unreadable agent roster kept under %1").arg(unreadableKey), lcRoster());
    }
    m_defaults.set(defaultsKey, encoded);
    setComplete(true);
}

void GatewayAgentStore::setAgents(QList<GatewayAgent> agents)
{
    if (agents == m_agents)
        return;
    // The list is replaced before the signal, so a directly connected slot already reads the new
    // one.
    m_agents = std::move(agents);
    Q_EMIT agentsChanged();
}

void GatewayAgentStore::setComplete(bool complete)
{
    if (complete == m_isComplete)
        return;
    m_isComplete = complete;
    Q_EMIT isCompleteChanged();
}

void GatewayAgentStore::setRemovalFailure(const std::optional<QString> &failure)
{
    if (failure == m_removalFailure)
        return;
    m_removalFailure = failure;
    Q_EMIT removalFailureChanged();
}

// Gives a copy, which later roster changes do not touch. Should an id occur twice, the first entry
// wins.
std::optional<GatewayAgent> GatewayAgentStore::agent(const QString &id) const
{
    for (const GatewayAgent &agent : m_agents) {
        if (agent.id == id)
            return agent;
    }
    return std::nullopt;
}

QStringList GatewayAgentStore::builtInAgentNames() const
{
    QStringList names;
    for (const GatewayAgent &agent : m_agents) {
        if (agent.isBuiltIn())
            names.append(agent.name);
    }
    return names;
}

// Leaves out address, vendor id and runtime; the order is that of the roster.
QList<ManifestAgent> GatewayAgentStore::manifestAgents() const
{
    QList<ManifestAgent> manifest;
    manifest.reserve(m_agents.size());
    for (const GatewayAgent &agent : m_agents)
        manifest.append(ManifestAgent{agent.id, agent.kind, agent.name, agent.strengths, agent.memoryNamespace});
    return manifest;
}

void GatewayAgentStore::add(const GatewayAgent &agent, const QString &secret)
{
    QList<GatewayAgent> agents = m_agents;
    agents.append(agent);
    // Raised before setAgents() signals, so a slot that runs at once already meets the new
    // revision.
    ++m_secretRevisions[agent.id];
    setAgents(std::move(agents));
    m_secrets.write(secret, secretAccount(agent.id));
    persist();
}

// An unknown id changes nothing. No secret given means the stored one stays, whereas an empty text
// is written like any other.
void GatewayAgentStore::update(const GatewayAgent &agent, const std::optional<QString> &secret)
{
    const auto found = std::find_if(m_agents.cbegin(), m_agents.cend(),
                                    [&](const GatewayAgent &stored) { return stored.id == agent.id; });
    if (found == m_agents.cend())
        return;
    QList<GatewayAgent> agents = m_agents;
    // The copy has the same order as m_agents, so the position found there fits here. The iterator
    // is not used after setAgents() replaces the list.
    agents[found - m_agents.cbegin()] = agent;
    // Decides who signals: with a changed record setAgents() does; with only a new secret it stays
    // silent and the signal is sent below. Either way it goes out once.
    const bool recordChanged = agents != m_agents;
    if (secret)
        ++m_secretRevisions[agent.id];
    setAgents(std::move(agents));
    if (secret) {
        m_secrets.write(*secret, secretAccount(agent.id));
        // The back end built with the old secret must go as well.
        if (!recordChanged)
            Q_EMIT agentsChanged();
    }
    persist();
}

// Ignored unless both the stored and the new record are built-in, so it cannot turn another agent
// into a built-in one. Secret and revision stay as they are.
void GatewayAgentStore::replaceBuiltInAgent(const GatewayAgent &agent)
{
    const auto found = std::find_if(m_agents.cbegin(), m_agents.cend(),
                                    [&](const GatewayAgent &stored) { return stored.id == agent.id; });
    if (found == m_agents.cend() || !found->isBuiltIn() || !agent.isBuiltIn())
        return;
    QList<GatewayAgent> agents = m_agents;
    agents[found - m_agents.cbegin()] = agent;
    setAgents(std::move(agents));
    persist();
}

// Changes memory only and does not persist. An unknown id leaves the copy equal to the list, so
// nothing is signalled.
void GatewayAgentStore::setURL(const QString &url, const QString &id)
{
    QList<GatewayAgent> agents = m_agents;
    for (GatewayAgent &agent : agents) {
        if (agent.id == id) {
            agent.url = url;
            break;
        }
    }
    setAgents(std::move(agents));
}

// Sends no signal; makeAgentBackend() asks for the problem when it next builds the agent. None
// clears the entry.
void GatewayAgentStore::setHelperProblem(const QString &id, const std::optional<QString> &problem)
{
    if (problem)
        m_helperProblems.insert(id, *problem);
    else
        m_helperProblems.remove(id);
}

void GatewayAgentStore::remove(const QString &id)
{
    const std::optional<GatewayAgent> found = agent(id);
    if (!found)
        return;
    // An earlier failure must not outlast a new attempt.
    setRemovalFailure(std::nullopt);
    if (found->isBuiltIn()) {
        try {
            // Comes before any change to roster or secret, so that a failure here can still leave
            // both whole. Only a std::exception is handled as a refusal.
            m_prepareManagedRemoval(id);
        } catch (const std::exception &error) {
            logWarning(QStringLiteral("built-in agent data not moved to the Trash: %1").arg(QString::fromUtf8(error.what())),
                       lcRoster());
            m_restoreManagedAgent(id);
            setRemovalFailure(QStringLiteral("Nemba could not move \u201C") + found->name
                              + QStringLiteral("\u201D data to the Trash. Nothing was removed."));
            return;
        }
    }
    QList<GatewayAgent> agents = m_agents;
    agents.removeIf([&id](const GatewayAgent &agent) { return agent.id == id; });
    // Raised rather than erased, so an agent added later under the same id continues from a higher
    // number.
    ++m_secretRevisions[id];
    setAgents(std::move(agents));
    m_secrets.remove(secretAccount(id));
    persist();
}

QCoro::Task<std::optional<QString>> GatewayAgentStore::secret(const QString &id)
{
    const CredentialRead read = co_await m_secrets.read(secretAccount(id));
    // Trimming only decides whether there is a secret; one with outer spaces is returned with
    // them.
    if (read.secret().trimmed().isEmpty())
        co_return std::nullopt;
    co_return read.secret();
}

std::optional<QString> GatewayAgentStore::stateFolder(const QString &agentsFolder, const QString &id)
{
    // The id becomes part of a path whose folder may be moved to the Trash, so it must not lead
    // out of agentsFolder. Two dots are refused anywhere, even in "a..b".
    if (!isPlainFileName(id) || id.contains(QLatin1String("..")))
        return std::nullopt;
    return agentsFolder + u'/' + id;
}

void GatewayAgentStore::moveStateFolderToTrash(const QString &id) const
{
    const std::optional<QString> folder = stateFolder(m_agentsFolder, id);
    // An unusable id or a folder that does not exist counts as done, so an agent without data can
    // still be removed.
    if (!folder || !QFileInfo(*folder).isDir())
        return;
    // The exception is what remove() catches to keep the agent in the roster.
    if (!moveToTrash(*folder))
        throw std::runtime_error("the state folder could not be moved to the Trash");
}

// Replaces the default move to the Trash, so the new hook has to deal with the agent's data
// itself. It stops a removal by throwing a std::exception.
void GatewayAgentStore::setPrepareManagedRemoval(PrepareRemoval hook)
{
    m_prepareManagedRemoval = std::move(hook);
    Q_EMIT hooksChanged();
}

// remove() calls this hook after the prepare hook has thrown, while the agent is still in the
// roster, and does not test it first; it has to be callable.
void GatewayAgentStore::setRestoreManagedAgent(AgentHook hook)
{
    m_restoreManagedAgent = std::move(hook);
    Q_EMIT hooksChanged();
}

void GatewayAgentStore::setRestartManagedAgent(AgentHook hook)
{
    m_restartManagedAgent = std::move(hook);
    Q_EMIT hooksChanged();
}

} // namespace nemba
