#pragma once

#include "BackendID.h"

#include <optional>

namespace nemba {

// Which bot a draft would reach, for the composer's model and command menus:
// one bot, none, or more than one with nothing to tell them apart.
class ConfigurationBackendRoute
{
public:
    enum class Kind { resolved, unavailable, ambiguous };

    [[nodiscard]] static ConfigurationBackendRoute resolved(BackendID id) { return {Kind::resolved, std::move(id)}; }
    [[nodiscard]] static ConfigurationBackendRoute unavailable() { return {Kind::unavailable, std::nullopt}; }
    [[nodiscard]] static ConfigurationBackendRoute ambiguous() { return {Kind::ambiguous, std::nullopt}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The bot of `resolved`; none otherwise.
    [[nodiscard]] const std::optional<BackendID> &backendID() const { return m_backendID; }

    friend bool operator==(const ConfigurationBackendRoute &, const ConfigurationBackendRoute &) = default;

private:
    ConfigurationBackendRoute(Kind kind, std::optional<BackendID> id)
        : m_kind(kind)
        , m_backendID(std::move(id))
    {
    }

    Kind m_kind;
    std::optional<BackendID> m_backendID;
};

} // namespace nemba
