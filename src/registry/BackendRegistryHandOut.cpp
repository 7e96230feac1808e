// Handing out bots to the rest of the application, and look-ups over them.

#include "BackendRegistry.h"

#include "SupervisedBackend.h"

#include "BackendError.h"
#include "RegistryTexts.h"

namespace nemba {

namespace {

// The co_return is never reached, but it makes this a coroutine: the error is then kept in the
// task and thrown where the caller awaits it, not at the call itself.
QCoro::Task<QByteArray> refuse(QString message)
{
    throw BackendError::unreachable(std::move(message));
    co_return QByteArray();
}

} // namespace

// Null for an unknown id, so callers must test the result. The descriptor is taken from the
// configuration as it stands at this call.
std::shared_ptr<AgentBackend> BackendRegistry::backend(const BackendID &id)
{
    const auto configuration = this->configuration(id);
    if (!configuration)
        return nullptr;
    return SupervisedBackend::create(id, configuration->descriptor(), *this);
}

// Gives copies in the configured order; a bot with no status entry counts as not connected.
QList<BackendConfiguration> BackendRegistry::connectedConfigurations() const
{
    QList<BackendConfiguration> connected;
    for (const BackendConfiguration &configuration : m_configurations) {
        if (const auto it = m_statuses.constFind(configuration.id); it != m_statuses.constEnd() && it->isConnected())
            connected.append(configuration);
    }
    return connected;
}

// A plain function that passes on a task. An unknown bot also gets a task, one that fails, so
// callers handle that case like any error they await.
QCoro::Task<QByteArray> BackendRegistry::loadFile(const BackendID &id, const QString &sessionID,
                                                  const BackendFileHandle &handle, bool preview)
{
    std::shared_ptr<AgentBackend> supervised = backend(id);
    if (!supervised)
        return refuse(registryText::agentGone);
    // The supervised back end keeps itself alive until the load has ended.
    return supervised->loadFileVariant(handle, sessionID,
                                       preview ? FileRepresentation::preview : FileRepresentation::original);
}

// One bot that is connected, connecting or offline is enough. Offline counts because such a bot is
// set up and merely out of reach; with no bots or no statuses the answer is false.
bool BackendRegistry::hasSetUpConfiguration() const
{
    for (const BackendConfiguration &configuration : m_configurations) {
        const auto it = m_statuses.constFind(configuration.id);
        if (it == m_statuses.constEnd())
            continue;
        // There is no default case: a kind added later counts as not set up until it is listed
        // here.
        switch (it->kind()) {
        case BackendConnectionStatus::Kind::connected:
        case BackendConnectionStatus::Kind::offline:
        case BackendConnectionStatus::Kind::connecting:
            return true;
        case BackendConnectionStatus::Kind::unavailable:
        case BackendConnectionStatus::Kind::notConfigured:
            break;
        }
    }
    return false;
}

bool BackendRegistry::hasManagedConfiguration() const
{
    return std::any_of(m_configurations.cbegin(), m_configurations.cend(),
                       [](const BackendConfiguration &configuration) { return configuration.isManaged(); });
}

// False for an unknown id as well as for a bot that is not managed, so it cannot serve to test
// whether a bot exists.
bool BackendRegistry::isManagedConfiguration(const BackendID &id) const
{
    const auto configuration = this->configuration(id);
    return configuration && configuration->isManaged();
}

} // namespace nemba
