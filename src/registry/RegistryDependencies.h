#pragma once

#include "BackendFactory.h"
#include "ComputerTransport.h"
#include "CredentialStore.h"
#include "DeadlineClock.h"
#include "DeviceTokenProviding.h"
#include "NotificationKeyProviding.h"

#include "foundation/time/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// The services, clock and deadlines the registry and its connection manager are
// built with. Copies share the same service objects.
struct RegistryDependencies
{
    // Bots' API keys, under "backend.<bot id>".
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<BackendFactory> backendFactory;
    std::shared_ptr<ComputerTransport> computerTransport;
    std::shared_ptr<DeviceTokenProviding> deviceTokenProvider;
    std::shared_ptr<NotificationKeyProviding> notificationKeyProvider;
    // Whether the connection manager starts its network-path watcher.
    bool monitorsNetwork = true;
    // Connection supervision's "now"; callable from any thread.
    std::function<Instant()> now;
    // What the connection manager's wake-up timer and the path watcher's settle
    // delay run on; the system clock when null. Must outlive the registry.
    Clock *clock = nullptr;
    // How long a network-path change must hold before it is reported.
    Duration pathSettleDelay = std::chrono::milliseconds(750);
    // Deadline of one probe of a paired computer.
    Duration probeDeadline = std::chrono::seconds(15);
    // Deadline of one probe of a bot.
    Duration agentCheckDeadline = std::chrono::seconds(20);
    // When set, the deadline of recovery probes, and recovery runs short probe
    // rounds; when absent, recovery only refreshes the connections.
    std::optional<Duration> recoveryProbeDeadline;
    // The clock probe deadlines run on; the system clock when absent.
    std::shared_ptr<DeadlineClock> deadlineClock;
    // The spacing of probes while the network path is down.
    Duration downPathProbeInterval = std::chrono::seconds(15);

    // A new live set: keychain credentials, no device token, the network watched,
    // the system clock, the live deadlines and no recovery deadline. The back-end
    // factory, the computer transport and the notification key come from the
    // subsystems that build them and are passed in.
    [[nodiscard]] static RegistryDependencies live(std::shared_ptr<BackendFactory> backendFactory,
                                                   std::shared_ptr<ComputerTransport> computerTransport,
                                                   std::shared_ptr<NotificationKeyProviding> notificationKeyProvider);
};

} // namespace nemba
