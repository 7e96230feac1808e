/*
 * Builds a function that makes one manager agent per chat, where the agents share the tracing, the
 * delegation center and an optional on-device model.
 */
#include "ManagerAgent.h"

#include "LanguageModel.h"

namespace nemba {

ManagerAgentFactory liveManagerAgentFactory(DelegationCenter &center, std::shared_ptr<BackendTurnTracing> tracing,
                                            LanguageModel *model)
{
    // The center is captured by reference and the model as a plain pointer, so both must outlive
    // this function and the agents it makes.
    return [&center, tracing = std::move(tracing), model](BackendRegistry &registry, ConversationStore &conversations,
                                                          const QString &chatID,
                                                          bool attach) -> std::shared_ptr<AbstractManagerAgent> {
        ManagerAgent::Services services;
        services.tracing = tracing;
        if (model) {
            services.modelIsAvailable = [model] { return model->availability().isAvailable(); };
            services.makeSelector = [model] { return makeOnDeviceSelector(*model); };
        }
        return ManagerAgent::make(registry, conversations, center, chatID, attach, std::move(services));
    };
}

} // namespace nemba
