#include "ManagerAgent.h"

namespace nemba {

ManagerAgentFactory liveManagerAgentFactory(DelegationCenter &center, std::shared_ptr<BackendTurnTracing> tracing)
{
    return [&center, tracing = std::move(tracing)](BackendRegistry &registry, ConversationStore &conversations,
                                                   const QString &chatID,
                                                   bool attach) -> std::shared_ptr<AbstractManagerAgent> {
        ManagerAgent::Services services;
        services.tracing = tracing;
        return ManagerAgent::make(registry, conversations, center, chatID, attach, std::move(services));
    };
}

} // namespace nemba
