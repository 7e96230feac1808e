#pragma once

#include "AgentBackend.h"

#include <QUuid>

#include <memory>

namespace nemba {

// A bot's current back-end instance with the generation it was built under;
// outcomes are reported back with that generation.
class ResolvedAgentAdapter
{
public:
    ResolvedAgentAdapter(std::shared_ptr<AgentBackend> backend, QUuid generation)
        : backend(std::move(backend))
        , generation(generation)
    {
    }

    std::shared_ptr<AgentBackend> backend;
    QUuid generation;
};

} // namespace nemba
