#pragma once

#include "BackendProcessTarget.h"
#include "ManifestAgent.h"
#include "ResponsesTransportHandle.h"
#include "TurnCompletionEvent.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class CredentialStore;
class UserDefaults;

// The seams of the gateway side: this computer's agent roster, the model
// providers, the helper processes, the gateway service and the stored launch
// records. Each service plugs in through GatewaySideFactory; a factory that
// has none gives null and the steps that need it are skipped.

// This computer's agents ("gateway.agents").
class AgentRoster : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual QList<ManifestAgent> agents() const = 0;
    // False when the roster could not be read whole.
    [[nodiscard]] virtual bool isComplete() const = 0;
    // Roster agents whose runtime is the built-in one.
    [[nodiscard]] virtual int builtInAgentCount() const = 0;
    // What an agent's back end is built from: every field of its record and
    // the revision of its secret. Empty for an agent that is not there.
    [[nodiscard]] virtual QString buildFingerprint(const QString &agentID) const
    {
        Q_UNUSED(agentID);
        return {};
    }

Q_SIGNALS:
    // An agent was added, removed or edited.
    void agentsChanged();
};

// The gateway service that serves paired devices.
class GatewayServicing : public QObject
{
    Q_OBJECT

public:
    enum class State { idle, starting, running, failed };
    using BackendChangeHook = std::function<void(const QString &agentID)>;

    using QObject::QObject;

    virtual void start() = 0;
    // The computer woke from sleep.
    virtual void handleWake() = 0;

    [[nodiscard]] virtual State state() const = 0;
    [[nodiscard]] virtual bool hasPendingPairingRequest() const = 0;
    [[nodiscard]] virtual int pairedDeviceCount() const = 0;
    [[nodiscard]] virtual bool hasConnectedDevice() const = 0;
    // Texts of the active warnings, in the order of their cases.
    [[nodiscard]] virtual QStringList warningMessages() const = 0;

    // Tells paired phones that a turn completed; ends once every push has
    // ended (at most about 30 s). Never throws.
    virtual QCoro::Task<> pushTurnCompletion(TurnCompletionEvent event) = 0;
    // The in-process Responses transport to one agent, for the owner "local".
    [[nodiscard]] virtual std::shared_ptr<ResponsesTransportHandle> localResponsesTransport(const QString &agentID) = 0;
    // Called, from any thread, when an agent's sessions or routines changed.
    virtual void setBackendChangeHook(BackendChangeHook hook) = 0;

Q_SIGNALS:
    // State, warnings, pairing requests or paired devices changed.
    void changed();
};

// The controller of the built-in bot's helper processes.
class HelperProcesses
{
public:
    virtual ~HelperProcesses() = default;

    virtual void clearStopping() = 0;
    // One helper process per built-in bot of the roster.
    virtual void sync() = 0;
    // Re-syncs on every roster change until stopping.
    virtual void observeRoster() = 0;
    // Returns once the processes stopped or `timeout` passed.
    virtual void stop(std::chrono::milliseconds timeout) = 0;
};

// Launch records of one runtime ("hermes.launch.", "omp.launch."), keyed by agent id.
class LaunchRecordStore
{
public:
    virtual ~LaunchRecordStore() = default;

    [[nodiscard]] virtual QStringList agentIDs() const = 0;
    virtual void remove(const QString &agentID) = 0;
    // The process target of the agent's launch; none without a launch. Throws
    // when the launch cannot be turned into a target.
    [[nodiscard]] virtual std::optional<BackendProcessTarget> processTarget(const QString &agentID) const = 0;
};

// Origins of cron jobs, one record per bot id ("hermes.cronOrigins.").
class CronOriginStore
{
public:
    virtual ~CronOriginStore() = default;

    [[nodiscard]] virtual QStringList botIDs() const = 0;
    virtual void remove(const QString &botID) = 0;
};

// Resolves an agent id to the process that serves it; may throw.
using LaunchResolver = std::function<std::optional<BackendProcessTarget>(const QString &agentID)>;

// Where the gateway side's services come from.
class GatewaySideFactory
{
public:
    struct GatewayPlace
    {
        QString inboxFolder;
        // The test host's pairing storage keeps nothing.
        bool keepsNothing = false;
    };

    virtual ~GatewaySideFactory() = default;

    // Over the roster's defaults suite.
    virtual std::unique_ptr<AgentRoster> makeRoster(UserDefaults &suite) = 0;
    // The built-in bot's model providers; the default root when `root` is empty.
    virtual std::shared_ptr<QObject> makeProviders(const QString &root, std::shared_ptr<CredentialStore> credentials) = 0;
    virtual std::unique_ptr<GatewayServicing> makeGatewayService(AgentRoster *roster, const GatewayPlace &place,
                                                                 LaunchResolver resolver) = 0;
    virtual std::unique_ptr<HelperProcesses> makeHelperProcesses(AgentRoster *roster, QObject *providers) = 0;
    // The shared stores over the standard defaults; null when not there.
    virtual LaunchRecordStore *hermesLaunches() = 0;
    virtual LaunchRecordStore *ompLaunches() = 0;
    virtual CronOriginStore *cronOrigins() = 0;
    // Brings stored Hermes agents in line with the Hermes home of the environment.
    virtual void migrateHermesLocations(AgentRoster *roster) = 0;
};

} // namespace nemba
