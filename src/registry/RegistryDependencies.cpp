/*
 * Assembles the production set of services and timings, with a new credential store and device
 * token provider on each call and the other services taken over from the caller.
 */
#include "RegistryDependencies.h"

#include "KeychainCredentialStore.h"
#include "NullDeviceTokenProvider.h"

namespace nemba {

RegistryDependencies RegistryDependencies::live(std::shared_ptr<BackendFactory> backendFactory,
                                                std::shared_ptr<ComputerTransport> computerTransport,
                                                std::shared_ptr<NotificationKeyProviding> notificationKeyProvider)
{
    RegistryDependencies deps;
    deps.credentials = std::make_shared<KeychainCredentialStore>();
    deps.backendFactory = std::move(backendFactory);
    deps.computerTransport = std::move(computerTransport);
    deps.deviceTokenProvider = std::make_shared<NullDeviceTokenProvider>();
    deps.notificationKeyProvider = std::move(notificationKeyProvider);
    deps.monitorsNetwork = true;
    // Timestamps and timers both come from the system clock, so due times computed from one agree
    // with the other.
    deps.now = [] { return Clock::system().now(); };
    deps.clock = &Clock::system();
    deps.pathSettleDelay = std::chrono::milliseconds(750);
    deps.probeDeadline = std::chrono::seconds(15);
    deps.agentCheckDeadline = std::chrono::seconds(20);
    // Being absent, this makes ConnectionManager::recover do one plain refresh and ignore its
    // number of rounds.
    deps.recoveryProbeDeadline = std::nullopt;
    deps.deadlineClock = nullptr;
    deps.downPathProbeInterval = std::chrono::seconds(15);
    return deps;
}

} // namespace nemba
