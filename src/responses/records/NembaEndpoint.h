#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// One HTTP operation an agent exposes; "{routine_id}" in the path stands for a routine's id.
struct NembaEndpoint
{
    QString method;
    QString path;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaEndpoint fromJson(const JsonNode &node);

    friend bool operator==(const NembaEndpoint &, const NembaEndpoint &) = default;
};

} // namespace nemba
