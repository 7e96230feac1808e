#pragma once

#include "BackendRoute.h"

namespace nemba {

// The route of a bot managed on a computer: its Responses transport, boxed
// once, so that every target this route makes is the same target.
class ResponsesRoute final : public BackendRoute
{
public:
    explicit ResponsesRoute(ResponsesTransportTarget target)
        : m_target(std::move(target))
    {
    }

    [[nodiscard]] const ResponsesTransportTarget &target() const { return m_target; }

    // The responses target holding this route's box; never fails.
    [[nodiscard]] QCoro::Task<BackendTarget> makeTarget() const override;
    // "Could not reach the bot's computer."
    [[nodiscard]] QString unreachableMessage() const override;

private:
    ResponsesTransportTarget m_target;
};

} // namespace nemba
