/*
 * Hashes the two variant types so that equal values get equal hashes: first the index of the
 * alternative held, then that alternative's fields.
 */
#include "PathEvent.h"

namespace nemba::ovri {

size_t qHash(const IncomingLocalAddr &address, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(std::uint64_t(address.value.index()));
    std::visit(
        [&hasher](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, IncomingLocalAddr::Ip>)
                hasher.add(value.addr);
            else if constexpr (std::is_same_v<T, IncomingLocalAddr::Relay>)
                hasher.add(value.url);
            else
                hasher.add(value.description);
        },
        address.value);
    return hasher.value();
}

size_t qHash(const PathEvent &event, size_t seed)
{
    RecordHasher hasher(seed);
    // Opened and Selected carry the same three strings, so without the index both events for one
    // path would hash alike.
    hasher.add(std::uint64_t(event.value.index()));
    std::visit(
        [&hasher](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            // Lagged belongs to no path and has only its count, so it must branch off before the
            // shared path fields are read.
            if constexpr (std::is_same_v<T, PathEvent::Lagged>) {
                hasher.add(value.missed);
            } else {
                hasher.add(value.id).add(value.remote_addr).add(value.local_addr);
                // Only Closed has final statistics; if constexpr keeps this line from being
                // compiled for Opened and Selected.
                if constexpr (std::is_same_v<T, PathEvent::Closed>)
                    hasher.add(value.last_stats);
            }
        },
        event.value);
    return hasher.value();
}

} // namespace nemba::ovri
