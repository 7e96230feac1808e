/*
 * Keeps relay configurations in a map keyed by parsed URL, guarded by one mutex. A URL text is
 * parsed before the lock is taken, so one that does not parse throws and leaves the map untouched,
 * and spellings that parse to the same URL share an entry.
 */
#include "RelayMap.h"

#include "TransportAddr.h"

#include <QMutex>

#include <map>

namespace nemba::ovri {

struct RelayMap::State
{
    // Guards `entries`. It is not recursive, so code holding it must not call another method that
    // locks.
    mutable QMutex lock;
    std::map<RelayUrl, RelayConfig> entries;
};

RelayMap::RelayMap(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

RelayMap RelayMap::empty()
{
    return RelayMap(std::make_shared<State>());
}

RelayMap RelayMap::from_urls(const QStringList &urls)
{
    auto state = std::make_shared<State>();
    for (const QString &text : urls) {
        // One bad text throws and no map is made; a repeated URL simply replaces its entry. No
        // lock is needed, as nobody else has this state yet.
        const RelayUrl url = RelayUrl::parse(text);
        state->entries.insert_or_assign(url, RelayConfig{url.toString(), RelayConfig::defaultQuicPort, std::nullopt});
    }
    return RelayMap(std::move(state));
}

bool RelayMap::contains(const QString &url) const
{
    const RelayUrl key = RelayUrl::parse(url);
    const QMutexLocker guard(&m_state->lock);
    return m_state->entries.contains(key);
}

std::optional<RelayConfig> RelayMap::get(const QString &url) const
{
    const RelayUrl key = RelayUrl::parse(url);
    const QMutexLocker guard(&m_state->lock);
    const auto it = m_state->entries.find(key);
    if (it == m_state->entries.end())
        return std::nullopt;
    // A copy, made while the guard is still held, so later changes to the map do not reach the
    // caller.
    return it->second;
}

void RelayMap::insert(const RelayConfig &config)
{
    const RelayUrl key = RelayUrl::parse(config.url);
    RelayConfig stored = config;
    // Stores the key's own spelling, so that get() and urls() report the same text whatever form
    // was passed in.
    stored.url = key.toString();
    const QMutexLocker guard(&m_state->lock);
    m_state->entries.insert_or_assign(key, std::move(stored));
}

bool RelayMap::remove(const QString &url)
{
    const RelayUrl key = RelayUrl::parse(url);
    const QMutexLocker guard(&m_state->lock);
    return m_state->entries.erase(key) > 0;
}

bool RelayMap::is_empty() const
{
    const QMutexLocker guard(&m_state->lock);
    return m_state->entries.empty();
}

std::uint32_t RelayMap::len() const
{
    const QMutexLocker guard(&m_state->lock);
    return std::uint32_t(m_state->entries.size());
}

QStringList RelayMap::urls() const
{
    const QMutexLocker guard(&m_state->lock);
    QStringList urls;
    for (const auto &[url, config] : m_state->entries)
        urls.append(url.toString());
    return urls;
}

QString RelayMap::toString() const
{
    // urls() takes the lock itself; holding it here as well would deadlock.
    return QLatin1String("RelayMap([") + urls().join(QLatin1String(", ")) + QLatin1String("])");
}

} // namespace nemba::ovri
