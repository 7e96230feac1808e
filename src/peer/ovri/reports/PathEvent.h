/*
 * Describes where a connection came from, where it arrived and what happens to its paths, each as
 * a struct around a variant with one alternative per case. Readers branch on the alternative held.
 * IncomingLocalAddr and PathEvent also have equality and a matching qHash, so they can serve as
 * keys in Qt's hash containers; IncomingAddr has neither.
 */
#pragma once

#include "EndpointId.h"
#include "Stats.h"

#include <QString>

#include <optional>
#include <variant>

namespace nemba::ovri {

// Which side of a connection this endpoint is.
enum class Side : std::uint8_t { Client = 1, Server = 2 };

// Where an incoming connection came from.
struct IncomingAddr
{
    struct Ip
    {
        QString addr;
    };
    struct Relay
    {
        QString url;
        EndpointId endpoint_id;
    };
    struct Custom
    {
        QString description;
    };
    std::variant<Ip, Relay, Custom> value;
};

// The local address that received an incoming connection.
struct IncomingLocalAddr
{
    struct Ip
    {
        // An absent address and a present one compare unequal, whatever text the present one
        // holds.
        std::optional<QString> addr;
        friend bool operator==(const Ip &, const Ip &) = default;
    };
    struct Relay
    {
        QString url;
        friend bool operator==(const Relay &, const Relay &) = default;
    };
    struct Custom
    {
        std::optional<QString> description;
        friend bool operator==(const Custom &, const Custom &) = default;
    };
    std::variant<Ip, Relay, Custom> value;

    friend bool operator==(const IncomingLocalAddr &, const IncomingLocalAddr &) = default;
};

// One event of a connection's path-event stream.
struct PathEvent
{
    struct Opened
    {
        QString id;
        QString remote_addr;
        QString local_addr;
        friend bool operator==(const Opened &, const Opened &) = default;
    };
    struct Closed
    {
        QString id;
        QString remote_addr;
        QString local_addr;
        // Takes part in equality and in the hash, so two closes of the same path with different
        // statistics are different events.
        PathStatsRecord last_stats;
        friend bool operator==(const Closed &, const Closed &) = default;
    };
    struct Selected
    {
        QString id;
        QString remote_addr;
        QString local_addr;
        friend bool operator==(const Selected &, const Selected &) = default;
    };
    // This many events were dropped before the subscriber saw them.
    struct Lagged
    {
        std::uint64_t missed = 0;
        friend bool operator==(const Lagged &, const Lagged &) = default;
    };
    // A migration to a new path is reported as several events: Closed for the old path, then
    // Opened and Selected for the new one. A default-constructed event holds Opened with empty
    // strings.
    std::variant<Opened, Closed, Selected, Lagged> value;

    friend bool operator==(const PathEvent &, const PathEvent &) = default;
};

// A field added to an alternative joins the defaulted comparison by itself, but has to be added to
// the hash by hand.
[[nodiscard]] size_t qHash(const IncomingLocalAddr &address, size_t seed = 0);
[[nodiscard]] size_t qHash(const PathEvent &event, size_t seed = 0);

} // namespace nemba::ovri
