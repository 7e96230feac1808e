#pragma once

#include "transport/ResponsesTransport.h"

#include "BackendFactory.h"
#include "foundation/time/Clock.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace nemba {

// Makes every bot's back end: a ResponsesBackend over the transport the
// registry resolved (a managed bot) or over a new transport to the bot's own
// endpoint (a direct bot). Keeps nothing of what it makes.
class ResponsesBackendFactory final : public BackendFactory
{
public:
    // The transport of a direct bot, from its endpoint, its API key ("" for
    // none) and its kind. Fails with BackendError::invalidEndpoint for an
    // endpoint it cannot use.
    using DirectTransportMaker = std::function<std::shared_ptr<ResponsesTransport>(
        const QUrl &endpoint, const QString &apiKey, const BackendKind &kind)>;

    // Direct bots over HTTPResponsesTransport. `clock` must outlive every back end made.
    explicit ResponsesBackendFactory(const Clock &clock = Clock::system());
    explicit ResponsesBackendFactory(DirectTransportMaker makeDirectTransport, const Clock &clock = Clock::system());

    // A new HTTPResponsesTransport with the default options per direct bot.
    [[nodiscard]] static DirectTransportMaker httpTransportMaker();

    [[nodiscard]] std::shared_ptr<AgentBackend> makeBackend(const BackendConfiguration &configuration,
                                                            const BackendTarget &target,
                                                            const std::optional<QString> &apiKey) override;

private:
    DirectTransportMaker m_makeDirectTransport;
    const Clock &m_clock;
};

} // namespace nemba
