#pragma once

#include "BackendID.h"

#include <QString>

namespace nemba {

// The subject of a reachability check: a paired computer by its id, or a
// configured bot by its id. A computer and a bot whose ids are the same text
// are different targets.
class ConnectionTarget
{
public:
    enum class Kind { computer, agent };

    [[nodiscard]] static ConnectionTarget computer(QString computerID) { return {Kind::computer, std::move(computerID)}; }
    [[nodiscard]] static ConnectionTarget agent(const BackendID &id) { return {Kind::agent, id.rawValue}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isComputer() const { return m_kind == Kind::computer; }
    [[nodiscard]] bool isAgent() const { return m_kind == Kind::agent; }
    // The computer id or the bot id's text.
    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] BackendID backendID() const { return BackendID{m_id}; }

    friend bool operator==(const ConnectionTarget &a, const ConnectionTarget &b);

private:
    ConnectionTarget(Kind kind, QString id)
        : m_kind(kind)
        , m_id(std::move(id))
    {
    }

    Kind m_kind;
    QString m_id;
};

[[nodiscard]] size_t qHash(const ConnectionTarget &target, size_t seed = 0);

} // namespace nemba
