#pragma once

#include "ResponsesTransportHandle.h"

#include <QUrl>

#include <memory>
#include <variant>

namespace nemba {

// A shared box around the Responses transport the registry resolved for a bot.
// Two targets are equal only when they hold the same box: a transport boxed
// again is a new target, which tells holders to rebuild.
class ResponsesTransportTarget
{
public:
    explicit ResponsesTransportTarget(std::shared_ptr<ResponsesTransportHandle> transport)
        : m_box(std::make_shared<Box>(Box{std::move(transport)}))
    {
    }

    [[nodiscard]] const std::shared_ptr<ResponsesTransportHandle> &transport() const { return m_box->transport; }

    friend bool operator==(const ResponsesTransportTarget &a, const ResponsesTransportTarget &b)
    {
        return a.m_box == b.m_box;
    }

private:
    struct Box
    {
        std::shared_ptr<ResponsesTransportHandle> transport;
    };
    std::shared_ptr<const Box> m_box;
};

// Where a bot instance talks to: a direct endpoint, or a Responses transport.
class BackendTarget
{
public:
    struct Direct
    {
        QUrl endpoint;
        friend bool operator==(const Direct &, const Direct &) = default;
    };
    struct Responses
    {
        ResponsesTransportTarget target;
        friend bool operator==(const Responses &, const Responses &) = default;
    };

    [[nodiscard]] static BackendTarget direct(QUrl endpoint) { return BackendTarget(Direct{std::move(endpoint)}); }
    [[nodiscard]] static BackendTarget responses(ResponsesTransportTarget target)
    {
        return BackendTarget(Responses{std::move(target)});
    }

    [[nodiscard]] const Direct *asDirect() const { return std::get_if<Direct>(&m_value); }
    [[nodiscard]] const Responses *asResponses() const { return std::get_if<Responses>(&m_value); }

    friend bool operator==(const BackendTarget &, const BackendTarget &) = default;

private:
    explicit BackendTarget(std::variant<Direct, Responses> value)
        : m_value(std::move(value))
    {
    }

    std::variant<Direct, Responses> m_value;
};

} // namespace nemba
