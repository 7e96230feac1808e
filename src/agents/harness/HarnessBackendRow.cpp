/*
 * Turns a roster entry's address and the agent's key into a back end, and throws instead when the
 * address is empty or does not parse.
 */
#include "HarnessBackendRow.h"

#include "NembaHarnessBackend.h"
#include "ResponsesTransportError.h"

#include <QUrl>

namespace nemba {

std::shared_ptr<AgentBackend> makeHarnessBackend(const GatewayAgent &agent, const BackendID &id,
                                                 const BackendDescriptor &descriptor, const QString &apiKey)
{
    // Strict mode refuses malformed text instead of repairing it.
    const QUrl url(agent.url, QUrl::StrictMode);
    if (agent.url.isEmpty() || !url.isValid())
        throw ResponsesTransportError(QStringLiteral("nemba:agent_starting"),
                                      QStringLiteral("This Nemba agent is still starting."));
    BackendHTTPTransport transport(BackendTarget::direct(url), apiKey, QStringLiteral("Nemba"));
    return std::make_shared<NembaHarnessBackend>(id, descriptor, std::move(transport));
}

} // namespace nemba
