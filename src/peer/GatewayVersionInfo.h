#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// The protocol versions a gateway serves, sent on the version-probe ALPN.
struct GatewayVersionInfo
{
    int minimum = 0;
    int maximum = 0;

    friend bool operator==(const GatewayVersionInfo &, const GatewayVersionInfo &) = default;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GatewayVersionInfo fromJson(const JsonNode &node);
};

} // namespace nemba
