#include "GatewayAgentRoster.h"

#include "CredentialStore.h"

namespace nemba {

std::optional<GatewayAgent> GatewayAgentRoster::agent(const QString &id) const
{
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

QStringList GatewayAgentRoster::builtInAgentNames() const
{
    QStringList names;
    const QList<GatewayAgent> all = agents();
    for (const GatewayAgent &candidate : all) {
        if (candidate.isBuiltIn())
            names.append(candidate.name);
    }
    return names;
}

EmptyGatewayAgentRoster::EmptyGatewayAgentRoster(std::shared_ptr<CredentialStore> credentials, QObject *parent)
    : GatewayAgentRoster(parent)
    , m_credentials(std::move(credentials))
{
}

} // namespace nemba
