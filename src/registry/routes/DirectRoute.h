#pragma once

#include "BackendRoute.h"

#include <optional>

namespace nemba {

// A direct bot's route: HTTPS to its endpoint.
class DirectRoute final : public BackendRoute
{
public:
    // `url` is the endpoint exactly as configured.
    explicit DirectRoute(QString url)
        : m_url(std::move(url))
    {
    }

    [[nodiscard]] const QString &url() const { return m_url; }

    // The trimmed text when it is a URL with scheme "https" (any letter case)
    // and a host that is not blank; none otherwise. The bot editor accepts input with it.
    [[nodiscard]] static std::optional<QString> validatedEndpoint(const QString &endpoint);

    // Fails with BackendError::invalidEndpoint for an endpoint validatedEndpoint refuses.
    [[nodiscard]] QCoro::Task<BackendTarget> makeTarget() const override;
    // "Could not reach the bot."
    [[nodiscard]] QString unreachableMessage() const override;

private:
    QString m_url;
};

} // namespace nemba
