#pragma once

#include "RelayMap.h"

#include <QString>

namespace nemba::ovri {

// Which relay servers an endpoint uses. The default and staging modes stand
// for the peer stack's own servers; this build names none (relays are outside
// infrastructure), so their maps are empty.
class RelayMode
{
public:
    enum class Kind : std::uint8_t { disabled = 0, default_ = 1, staging = 2, custom = 3 };

    [[nodiscard]] static RelayMode disabled() { return RelayMode(Kind::disabled, RelayMap::empty()); }
    [[nodiscard]] static RelayMode default_mode() { return RelayMode(Kind::default_, RelayMap::empty()); }
    [[nodiscard]] static RelayMode staging() { return RelayMode(Kind::staging, RelayMap::empty()); }
    // Shares `map`: later changes to it show in this mode.
    [[nodiscard]] static RelayMode custom(RelayMap map) { return RelayMode(Kind::custom, std::move(map)); }
    // Throws OvriError Internal as RelayMap::from_urls does.
    [[nodiscard]] static RelayMode custom_from_urls(const QStringList &urls) { return custom(RelayMap::from_urls(urls)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The shared map of a custom mode; a new map otherwise.
    [[nodiscard]] RelayMap relay_map() const;
    // "disabled", "default", "staging" or "custom(<n> relays)".
    [[nodiscard]] QString toString() const;

private:
    RelayMode(Kind kind, RelayMap map)
        : m_kind(kind)
        , m_map(std::move(map))
    {
    }

    Kind m_kind;
    RelayMap m_map;
};

} // namespace nemba::ovri
