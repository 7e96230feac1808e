#pragma once

#include "BackendTarget.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace nemba {

class AgentBackend;
class BackendRoute;

// What the registry has built to reach one bot. The registry keeps one per bot
// id (its `runtime` map, as BackendRegistry::AgentRuntime); a fresh record has
// nothing set.
struct AgentRuntime
{
    // The bot's current back-end instance.
    std::shared_ptr<AgentBackend> instance;
    // New for every built instance; reports naming an older one are ignored.
    std::optional<QUuid> instanceGeneration;
    // The target `instance` was built for; it is reused only while this equals `target`.
    std::optional<BackendTarget> instanceTarget;
    // Built on first use.
    std::shared_ptr<BackendRoute> route;
    // The configuration revision `route` was built from; another revision discards it.
    std::optional<QString> routeRevision;
    // The target the route made at the latest successful attempt.
    std::optional<BackendTarget> target;
    // The current connect request; an attempt carrying an older one installs nothing.
    std::optional<QUuid> connectRequest;
};

} // namespace nemba
