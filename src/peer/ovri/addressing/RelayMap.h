#pragma once

#include "RelayConfig.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace nemba::ovri {

// Relay configurations by URL, ordered by URL. A RelayMap is a handle: copies
// share one map, guarded by its own lock, so a change through one is seen
// through all. Relays are only recorded here; nothing dials them.
class RelayMap
{
public:
    [[nodiscard]] static RelayMap empty();
    // Each URL with QUIC port 7842 and no token; the first URL that does not
    // parse throws OvriError Internal.
    [[nodiscard]] static RelayMap from_urls(const QStringList &urls);

    // These parse their URL first; a bad one throws OvriError Internal.
    [[nodiscard]] bool contains(const QString &url) const;
    [[nodiscard]] std::optional<RelayConfig> get(const QString &url) const;
    // Replaces an entry with the same URL.
    void insert(const RelayConfig &config);
    bool remove(const QString &url);

    [[nodiscard]] bool is_empty() const;
    [[nodiscard]] std::uint32_t len() const;
    [[nodiscard]] QStringList urls() const;
    // "RelayMap([<url>, <url>])"
    [[nodiscard]] QString toString() const;

private:
    struct State;
    explicit RelayMap(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace nemba::ovri
