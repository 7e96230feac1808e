/*
 * Answers a relay mode's map and text: a custom mode hands out its own shared handle, the others a
 * fresh empty map, so inserting there leaves the mode unchanged.
 */
#include "RelayMode.h"

namespace nemba::ovri {

RelayMap RelayMode::relay_map() const
{
    return m_kind == Kind::custom ? m_map : RelayMap::empty();
}

QString RelayMode::toString() const
{
    switch (m_kind) {
    case Kind::disabled: return QStringLiteral("disabled");
    case Kind::default_: return QStringLiteral("default");
    case Kind::staging: return QStringLiteral("staging");
    case Kind::custom: break;
    }
    return QStringLiteral("custom(%1 relays)").arg(m_map.len());
}

} // namespace nemba::ovri
