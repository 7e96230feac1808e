/*
 * Builds the back end for a configured bot from its resolved target. A Responses target brings its
 * transport along, while a direct one gets a transport from the maker given at construction, by
 * default an HTTP one. Combinations of target and location that do not fit throw a BackendError
 * before any back end exists.
 */
#include "ResponsesBackendFactory.h"

#include "ResponsesBackend.h"

#include "transport/HTTPResponsesTransport.h"

#include "BackendError.h"

namespace nemba {

namespace {

BackendError unsupportedBotType()
{
    return BackendError::unsupported(QStringLiteral("Nemba does not support this bot type."));
}

} // namespace

ResponsesBackendFactory::ResponsesBackendFactory(const Clock &clock)
    : ResponsesBackendFactory(httpTransportMaker(), clock)
{
}

ResponsesBackendFactory::DirectTransportMaker ResponsesBackendFactory::httpTransportMaker()
{
    // Captures nothing, so the maker does not depend on the factory's lifetime.
    return [](const QUrl &endpoint, const QString &apiKey, const BackendKind &kind) {
        return std::make_shared<HTTPResponsesTransport>(endpoint, apiKey, kind);
    };
}

ResponsesBackendFactory::ResponsesBackendFactory(DirectTransportMaker makeDirectTransport, const Clock &clock)
    : m_makeDirectTransport(std::move(makeDirectTransport))
    , m_clock(clock)
{
}

std::shared_ptr<AgentBackend> ResponsesBackendFactory::makeBackend(const BackendConfiguration &configuration,
                                                                   const BackendTarget &target,
                                                                   const std::optional<QString> &apiKey)
{
    if (const auto *responses = target.asResponses()) {
        const auto *managed = configuration.location.asManaged();
        // The agent id comes from the managed location, so a Responses target cannot be used
        // without one.
        if (!managed)
            throw BackendError::badResponse(QStringLiteral("The managed bot has no gateway id."));
        // The registry hands transports over by their identity only; one that
        // does not speak the Responses operations cannot carry a bot.
        auto transport = std::dynamic_pointer_cast<ResponsesTransport>(responses->target.transport());
        if (!transport)
            throw unsupportedBotType();
        return std::make_shared<ResponsesBackend>(configuration.id, configuration.descriptor(), managed->agentID,
                                                  std::move(transport), m_clock);
    }
    const auto *direct = target.asDirect();
    // From here on the target is taken to be direct, the only kind expected besides Responses.
    Q_ASSERT(direct);
    if (!configuration.location.isDirect())
        throw unsupportedBotType();
    // An absent key reaches the maker as an empty string.
    auto transport = m_makeDirectTransport(direct->endpoint, apiKey.value_or(QString()), configuration.kind);
    // A maker refuses an endpoint by returning null, which is reported as an invalid endpoint.
    if (!transport)
        throw BackendError::invalidEndpoint();
    // A direct location supplies no agent id, so the raw value of the bot's kind is passed in its
    // place.
    return std::make_shared<ResponsesBackend>(configuration.id, configuration.descriptor(), configuration.kind.rawValue,
                                              std::move(transport), m_clock);
}

} // namespace nemba
