#pragma once

#include "foundation/data/Json.h"

#include <QString>

#include <optional>

namespace nemba {

// The body of a session create request.
struct NembaSessionCreate
{
    QString agentID;
    std::optional<QString> title;
    // "interactive" or "routine".
    std::optional<QString> origin;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaSessionCreate fromJson(const JsonNode &node);

    friend bool operator==(const NembaSessionCreate &, const NembaSessionCreate &) = default;
};

} // namespace nemba
