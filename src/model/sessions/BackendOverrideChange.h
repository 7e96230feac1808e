#pragma once

#include "BackendConfiguredValue.h"

#include <QString>

#include <optional>

namespace nemba {

// A requested change of one session setting.
// JSON: {"operation": "set", "value": "<value>"} or {"operation": "inherit"}.
class BackendOverrideChange
{
public:
    // In declaration order; hashing uses the position.
    enum class Kind {
        set,     // make the value the session's override
        inherit, // drop the override and follow the back end's default again
    };

    [[nodiscard]] static BackendOverrideChange set(QString value) { return {Kind::set, std::move(value)}; }
    [[nodiscard]] static BackendOverrideChange inherit() { return {Kind::inherit, std::nullopt}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The value of `set`; none for `inherit`.
    [[nodiscard]] const std::optional<QString> &value() const { return m_value; }

    // Whether `reported` already reflects this change: `inherit` is reflected by
    // any inherited value, `set` by an override with the same text; a known or
    // unknown report reflects nothing.
    [[nodiscard]] bool matches(const BackendConfiguredValue &reported) const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendOverrideChange fromJson(const JsonNode &node);

    friend bool operator==(const BackendOverrideChange &a, const BackendOverrideChange &b);

private:
    BackendOverrideChange(Kind kind, std::optional<QString> value)
        : m_kind(kind)
        , m_value(std::move(value))
    {
    }

    Kind m_kind;
    std::optional<QString> m_value;
};

[[nodiscard]] size_t qHash(const BackendOverrideChange &change, size_t seed = 0);

} // namespace nemba
