#pragma once

#include "BackendID.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace nemba {

class UserDefaults;

// The bot sessions of chats the user deleted for good, kept per bot so that a
// routine result from such a session goes to the bot's direct chat.
//
// Stored under "chat.deletedOrigins" as a sorted list of distinct strings
// "<bot id>" U+001F "<session id>"; any other value reads as an empty list.
// Every operation holds the store's lock for its whole read, change and write.
class DeletedOriginStore
{
public:
    static inline const QString defaultsKey = QStringLiteral("chat.deletedOrigins");

    explicit DeletedOriginStore(UserDefaults &defaults);

    // The process-wide store over the standard suite.
    [[nodiscard]] static DeletedOriginStore &shared();

    [[nodiscard]] bool contains(const QString &origin, const BackendID &scope);
    // Writes the list back even when nothing is new; an empty list touches nothing.
    void record(const QStringList &origins, const BackendID &scope);
    void rebindScopes(const QMap<BackendID, BackendID> &scopes);

private:
    [[nodiscard]] QStringList storedEntries() const;

    UserDefaults &m_defaults;
    QMutex m_mutex;
};

} // namespace nemba
