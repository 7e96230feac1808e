#pragma once

#include "BackendConfiguration.h"
#include "BackendTarget.h"

#include <QString>

#include <memory>
#include <optional>

namespace nemba {

class AgentBackend;

// Builds a bot's back end for its configuration, the target its route made and
// its API key. Synchronous; throws whatever makes building impossible.
class BackendFactory
{
public:
    virtual ~BackendFactory() = default;

    [[nodiscard]] virtual std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &configuration,
                                                                    const BackendTarget &target,
                                                                    const std::optional<QString> &apiKey) = 0;

protected:
    BackendFactory() = default;
    BackendFactory(const BackendFactory &) = delete;
    BackendFactory &operator=(const BackendFactory &) = delete;
};

} // namespace nemba
