#pragma once

#include "foundation/data/Json.h"

#include <QString>

#include <optional>

namespace nemba {

// A session setting as a back end reports it (a model id, a reasoning-effort
// name), together with where it comes from.
// JSON: {"provenance": "unknown" | "inherited" | "overridden" | "known", ...};
// "inherited" adds "effective_value" when it has one, "overridden" and "known"
// always add "value".
class BackendConfiguredValue
{
public:
    // In declaration order; hashing uses the position.
    enum class Kind {
        unknown,    // nothing is known about the value
        inherited,  // no override: the session follows the back end's default
        overridden, // the session carries an explicit override
        known,      // the value is known, where it comes from is not
    };

    BackendConfiguredValue() = default;

    [[nodiscard]] static BackendConfiguredValue unknown() { return {}; }
    // `effective` is what the back end's default currently resolves to, when it says.
    [[nodiscard]] static BackendConfiguredValue inherited(std::optional<QString> effective = std::nullopt)
    {
        return {Kind::inherited, std::move(effective)};
    }
    [[nodiscard]] static BackendConfiguredValue overridden(QString value) { return {Kind::overridden, std::move(value)}; }
    [[nodiscard]] static BackendConfiguredValue known(QString value) { return {Kind::known, std::move(value)}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The text this value names: the value of `overridden` and `known`, the
    // effective value of `inherited` (when present); none for `unknown`.
    [[nodiscard]] const std::optional<QString> &value() const { return m_value; }

    // Called on the stored value: what to keep once `report` arrives.
    // A report of `inherited` or `overridden` wins, `unknown` keeps this value,
    // and `known` keeps this value (with its provenance) when both name the same text.
    [[nodiscard]] BackendConfiguredValue updatedWith(const BackendConfiguredValue &report) const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendConfiguredValue fromJson(const JsonNode &node);

    friend bool operator==(const BackendConfiguredValue &a, const BackendConfiguredValue &b);

private:
    BackendConfiguredValue(Kind kind, std::optional<QString> value)
        : m_kind(kind)
        , m_value(std::move(value))
    {
    }

    Kind m_kind = Kind::unknown;
    std::optional<QString> m_value;
};

[[nodiscard]] size_t qHash(const BackendConfiguredValue &value, size_t seed = 0);

} // namespace nemba
