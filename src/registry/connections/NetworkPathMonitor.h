#pragma once

#include "NetworkPathFingerprint.h"

#include <functional>
#include <optional>

namespace nemba {

// The platform's source of network path updates.
class NetworkPathMonitor
{
public:
    using PathHandler = std::function<void(const NetworkPathFingerprint &path)>;

    virtual ~NetworkPathMonitor() = default;

    // Starts reporting: `handler` gets the current path when there is one and
    // then every update, on the thread that called start(). A monitor that
    // cannot watch the system reports nothing.
    virtual void start(PathHandler handler) = 0;
    // The latest path reported; none before the first.
    [[nodiscard]] virtual std::optional<NetworkPathFingerprint> currentPath() const = 0;

protected:
    NetworkPathMonitor() = default;
    NetworkPathMonitor(const NetworkPathMonitor &) = delete;
    NetworkPathMonitor &operator=(const NetworkPathMonitor &) = delete;
};

} // namespace nemba
