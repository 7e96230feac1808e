#pragma once

#include "ConnectionReply.h"

#include <exception>
#include <optional>

namespace nemba {

// How one check ended.
class ConnectionOutcome
{
public:
    enum class Kind {
        replied,   // the far side responded, but not with a usable answer
        answered,  // a full answer
        failed,    // no response at all, a missed deadline included
        cancelled, // abandoned before it had a result
        blocked,   // the configuration makes checking pointless
    };

    [[nodiscard]] static ConnectionOutcome replied(ConnectionReply reply) { return {Kind::replied, reply}; }
    [[nodiscard]] static ConnectionOutcome answered() { return {Kind::answered, std::nullopt}; }
    [[nodiscard]] static ConnectionOutcome failed() { return {Kind::failed, std::nullopt}; }
    [[nodiscard]] static ConnectionOutcome cancelled() { return {Kind::cancelled, std::nullopt}; }
    [[nodiscard]] static ConnectionOutcome blocked() { return {Kind::blocked, std::nullopt}; }

    // Classifies a probe's error; never fails.
    [[nodiscard]] static ConnectionOutcome fromError(const std::exception &error);
    [[nodiscard]] static ConnectionOutcome fromError(std::exception_ptr error);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The reply of `replied`; none otherwise.
    [[nodiscard]] std::optional<ConnectionReply> reply() const { return m_reply; }

    friend bool operator==(const ConnectionOutcome &, const ConnectionOutcome &) = default;

private:
    ConnectionOutcome(Kind kind, std::optional<ConnectionReply> reply)
        : m_kind(kind)
        , m_reply(reply)
    {
    }

    Kind m_kind;
    std::optional<ConnectionReply> m_reply;
};

} // namespace nemba
