#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// What identifies one network path: a new fingerprint is a new path.
struct NetworkPathFingerprint
{
    bool isSatisfied = false;
    // The first available interface, in the system's order of preference.
    std::optional<QString> primaryInterfaceName;
    std::optional<int> primaryInterfaceIndex;
    // The path's gateways as text, sorted.
    QStringList gateways;

    friend bool operator==(const NetworkPathFingerprint &, const NetworkPathFingerprint &) = default;
};

} // namespace nemba
