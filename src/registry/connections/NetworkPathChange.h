#pragma once

#include "NetworkPathFingerprint.h"

#include <optional>

namespace nemba {

// A settled change of the network path: a usable new path, or none at all.
class NetworkPathChange
{
public:
    enum class Kind { changed, lost };

    [[nodiscard]] static NetworkPathChange changed(NetworkPathFingerprint path) { return {Kind::changed, std::move(path)}; }
    [[nodiscard]] static NetworkPathChange lost() { return {Kind::lost, std::nullopt}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The new path of `changed`; none for `lost`.
    [[nodiscard]] const std::optional<NetworkPathFingerprint> &path() const { return m_path; }

    friend bool operator==(const NetworkPathChange &, const NetworkPathChange &) = default;

private:
    NetworkPathChange(Kind kind, std::optional<NetworkPathFingerprint> path)
        : m_kind(kind)
        , m_path(std::move(path))
    {
    }

    Kind m_kind;
    std::optional<NetworkPathFingerprint> m_path;
};

} // namespace nemba
