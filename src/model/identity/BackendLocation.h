#pragma once

#include "foundation/data/Json.h"

#include <QString>

#include <optional>
#include <variant>

namespace nemba {

// The computer id of this computer's own agents.
inline const QString localComputerID = QStringLiteral("local");

// Where a bot lives: an agent managed on a computer (this one is "local"), or a
// Responses-style endpoint the user entered.
// JSON: {"kind": "managed", "computerID", "agentID"} or
//       {"kind": "direct", "endpoint", "label"?}.
class BackendLocation
{
public:
    struct Managed
    {
        QString computerID;
        QString agentID;
        friend bool operator==(const Managed &a, const Managed &b);
    };
    struct Direct
    {
        // The address text as entered; not validated here.
        QString endpoint;
        std::optional<QString> label;
        friend bool operator==(const Direct &a, const Direct &b);
    };

    [[nodiscard]] static BackendLocation managed(QString computerID, QString agentID);
    [[nodiscard]] static BackendLocation direct(QString endpoint, std::optional<QString> label = std::nullopt);

    [[nodiscard]] bool isManaged() const { return std::holds_alternative<Managed>(m_value); }
    [[nodiscard]] bool isDirect() const { return std::holds_alternative<Direct>(m_value); }
    [[nodiscard]] const Managed *asManaged() const { return std::get_if<Managed>(&m_value); }
    [[nodiscard]] const Direct *asDirect() const { return std::get_if<Direct>(&m_value); }

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static BackendLocation fromJson(const JsonNode &node);

    friend bool operator==(const BackendLocation &, const BackendLocation &) = default;

private:
    explicit BackendLocation(Managed value)
        : m_value(std::move(value))
    {
    }
    explicit BackendLocation(Direct value)
        : m_value(std::move(value))
    {
    }

    std::variant<Managed, Direct> m_value;
};

} // namespace nemba
