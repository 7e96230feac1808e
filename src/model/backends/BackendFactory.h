#pragma once

#include "AgentBackend.h"
#include "BackendConfiguration.h"
#include "BackendTarget.h"

#include <QString>

#include <memory>
#include <optional>

namespace nemba {

// Makes the back-end instance for a bot.
class BackendFactory
{
public:
    virtual ~BackendFactory() = default;

    // From the bot's configuration, the target the registry resolved for it and
    // its API key. Does no input or output: the instance connects when first
    // used. May throw (BackendError, as a rule).
    [[nodiscard]] virtual std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &configuration,
                                                                    const BackendTarget &target,
                                                                    const std::optional<QString> &apiKey) = 0;

protected:
    BackendFactory() = default;
    BackendFactory(const BackendFactory &) = delete;
    BackendFactory &operator=(const BackendFactory &) = delete;
};

} // namespace nemba
