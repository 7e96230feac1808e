/*
 * Lets a test choose the back end, or the failure, that a caller of the factory gets, and look at
 * the arguments afterwards.
 */
#pragma once

#include "BackendFactory.h"

#include <QList>

#include <exception>
#include <functional>
#include <memory>

namespace nemba::test {

// Records what it was asked to build; returns what `make` builds, else
// `backend`, or throws `error`.
class TestBackendFactory final : public BackendFactory
{
public:
    struct Call
    {
        BackendConfiguration configuration;
        BackendTarget target;
        std::optional<QString> apiKey;
    };

    std::shared_ptr<AgentBackend> backend;
    std::function<std::shared_ptr<AgentBackend>(const BackendConfiguration &)> make;
    std::exception_ptr error;
    QList<Call> calls;

    std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &configuration, const BackendTarget &target,
                                              const std::optional<QString> &apiKey) override
    {
        // Recorded before the throw, so failed builds are in the list too.
        calls.append(Call{configuration, target, apiKey});
        if (error)
            std::rethrow_exception(error);
        // Without `make`, repeated calls share one instance, which is null until a test sets
        // `backend`.
        return make ? make(configuration) : backend;
    }
};

} // namespace nemba::test
