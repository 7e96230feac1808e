#pragma once

#include "BackendID.h"

#include <QHashFunctions>
#include <QString>

namespace nemba {

// One session of one bot.
struct RemoteSession
{
    BackendID backendID;
    QString sessionID;
    friend bool operator==(const RemoteSession &, const RemoteSession &) = default;
};

[[nodiscard]] inline size_t qHash(const RemoteSession &session, size_t seed = 0)
{
    return qHashMulti(seed, session.backendID.rawValue, session.sessionID);
}

// What a chat action asks of a bot session: a new title, hidden or shown, or gone.
class SessionOperation
{
public:
    enum class Kind { rename, setHidden, remove };

    [[nodiscard]] static SessionOperation rename(QString title) { return {Kind::rename, std::move(title), false}; }
    [[nodiscard]] static SessionOperation setHidden(bool hidden) { return {Kind::setHidden, QString(), hidden}; }
    [[nodiscard]] static SessionOperation remove() { return {Kind::remove, QString(), false}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The new title of a rename.
    [[nodiscard]] const QString &title() const { return m_title; }
    // The flag of a setHidden: true hides the session.
    [[nodiscard]] bool hidden() const { return m_hidden; }

    friend bool operator==(const SessionOperation &, const SessionOperation &) = default;

private:
    SessionOperation(Kind kind, QString title, bool hidden)
        : m_kind(kind)
        , m_title(std::move(title))
        , m_hidden(hidden)
    {
    }

    Kind m_kind;
    QString m_title;
    bool m_hidden;
};

} // namespace nemba
