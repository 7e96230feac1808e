#pragma once

#include "GatewayAgent.h"
#include "GatewaySide.h"

#include "AgentBackend.h"
#include "BackendProcessTarget.h"
#include "OpenClawConnection.h"
#include "foundation/time/Clock.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace nemba {

class CronJobOriginStore;
class GatewayAgentStore;

// Turns a roster agent into a new, not yet started back end of its runtime.
// Keeps nothing between calls: every call builds fresh objects, and nothing
// is launched, dialled or asked until the back end is first used.
class AgentBackendFactory
{
public:
    // A built-in agent, its back end's id and descriptor, and its key.
    using BuiltInBackendRow = std::function<std::shared_ptr<AgentBackend>(
        const GatewayAgent &, const BackendID &, const BackendDescriptor &, const QString &)>;

    // What the back ends share with the rest of the application.
    struct Context
    {
        // Folders of this application whose files an agent may hand out
        // (the gateway's inbox, "Media" and "Files").
        QStringList appFileFolders;
        CronJobOriginStore *cronOrigins = nullptr;
        // The one device identity of this computer for every OpenClaw gateway.
        OpenClawIdentitySource openClawIdentity;
        Clock *clock = &Clock::system();
        // One state folder per omp agent lives here.
        QString ompStateRoot;
        // Builds a built-in bot's back end over its helper; the helpers are
        // run above this layer, so without one built-in bots are unsupported.
        BuiltInBackendRow builtInRow;
    };

    // The child process of a Hermes agent.
    static constexpr std::chrono::seconds hermesShutdownDeadline{5};
    static constexpr std::chrono::milliseconds hermesFlushGrace{250};
    static constexpr std::chrono::seconds hermesTimeout{30};
    static constexpr std::chrono::seconds hermesSlowTimeout{660};

    explicit AgentBackendFactory(Context context);

    // The agent's back end, or a ResponsesTransportError naming why there is
    // none; the launch resolver's and the back ends' own errors pass through.
    // The resolver runs on a worker: it reads launch records and prepares the
    // agent's home.
    [[nodiscard]] QCoro::Task<std::shared_ptr<AgentBackend>> makeAgentBackend(QString agentID, GatewayAgentStore &roster,
                                                                               LaunchResolver resolver) const;

    [[nodiscard]] static QString notConfiguredMessage(const QString &label);

private:
    // Attaches to the gateway that serves the agent's home, or starts one, or
    // runs the gateway over standard streams (see HermesGatewayConnector).
    [[nodiscard]] QCoro::Task<std::shared_ptr<AgentBackend>> hermesBackend(GatewayAgent agent, BackendProcessTarget target) const;
    [[nodiscard]] std::shared_ptr<AgentBackend> ompBackend(const GatewayAgent &agent, BackendProcessTarget target) const;
    [[nodiscard]] std::shared_ptr<AgentBackend> builtInBackend(const GatewayAgent &agent, const QString &secret) const;
    [[nodiscard]] std::shared_ptr<AgentBackend> openClawBackend(const GatewayAgent &agent, const QString &token) const;

    Context m_context;
};

} // namespace nemba
