/*
 * Remembers pairs of bot id and session id as single joined strings in the user defaults, so a
 * lookup is a plain string match. No copy is held in memory: contains, record and rebindScopes
 * each read the list again under the mutex, and the two that write replace the whole list, sorted
 * and without duplicates.
 */
#include "DeletedOriginStore.h"

#include "platform/DefaultsStringList.h"
#include "platform/UserDefaults.h"

#include <QMutexLocker>
#include <QSet>

#include <algorithm>

namespace nemba {

namespace {

// rebindScopes splits at the first separator, so a bot id must not contain this character; a
// session id may.
constexpr QChar kSeparator(0x001F);

QString entry(const BackendID &scope, const QString &origin)
{
    return scope.rawValue + kSeparator + origin;
}

QStringList sortedDistinctOrigins(const QStringList &entries)
{
    QStringList result(QSet<QString>(entries.cbegin(), entries.cend()).values());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

DeletedOriginStore::DeletedOriginStore(UserDefaults &defaults)
    : m_defaults(defaults)
{
}

DeletedOriginStore &DeletedOriginStore::shared()
{
    static DeletedOriginStore store(UserDefaults::standard());
    return store;
}

// Call with m_mutex held. It takes no lock itself, as the mutex is not recursive and its callers
// already own it.
QStringList DeletedOriginStore::storedEntries() const
{
    return stringList(m_defaults, defaultsKey).value_or(QStringList());
}

bool DeletedOriginStore::contains(const QString &origin, const BackendID &scope)
{
    QMutexLocker lock(&m_mutex);
    return storedEntries().contains(entry(scope, origin));
}

void DeletedOriginStore::record(const QStringList &origins, const BackendID &scope)
{
    if (origins.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    QStringList entries = storedEntries();
    for (const QString &origin : origins)
        entries.append(entry(scope, origin));
    m_defaults.set(defaultsKey, stringListValue(sortedDistinctOrigins(entries)));
}

void DeletedOriginStore::rebindScopes(const QMap<BackendID, BackendID> &scopes)
{
    if (scopes.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    QStringList entries = storedEntries();
    if (entries.isEmpty())
        return;
    bool changed = false;
    // Each entry is looked up once, so ids can be swapped: with a to b and b to a, an entry of a
    // ends as b and is not mapped back.
    for (QString &stored : entries) {
        const qsizetype separator = stored.indexOf(kSeparator);
        if (separator < 0)
            continue;
        const auto it = scopes.constFind(BackendID{stored.left(separator)});
        if (it == scopes.constEnd())
            continue;
        // The part from the separator on is kept, so only the bot id in front changes. Entries
        // that become equal this way are merged when the list is stored.
        stored = it->rawValue + stored.mid(separator);
        changed = true;
    }
    if (changed)
        m_defaults.set(defaultsKey, stringListValue(sortedDistinctOrigins(entries)));
}

} // namespace nemba
