#pragma once

#include <QHash>
#include <QString>

namespace nemba {

// One session of one agent of this computer: the key of cached session titles
// and what a turn-completion notice points at.
struct ChatIdentity
{
    QString sessionID;
    QString agentID;

    friend bool operator==(const ChatIdentity &, const ChatIdentity &) = default;
};

[[nodiscard]] inline size_t qHash(const ChatIdentity &identity, size_t seed = 0)
{
    return qHashMulti(seed, identity.sessionID, identity.agentID);
}

} // namespace nemba
