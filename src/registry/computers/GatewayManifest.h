#pragma once

#include "ManifestAgent.h"

#include <QList>

namespace nemba {

// The roster a computer's gateway returns for this device.
struct GatewayManifest
{
    QList<ManifestAgent> agents;
    // The list names every agent of the computer, so missing ones may be removed.
    bool isComplete = false;

    // Without "isComplete", a list counts as complete exactly when it names an agent.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GatewayManifest fromJson(const JsonNode &node);

    friend bool operator==(const GatewayManifest &, const GatewayManifest &) = default;
};

} // namespace nemba
