#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// One agent of a computer's roster, as its gateway lists it.
struct ManifestAgent
{
    QString id;
    QString kind;
    QString name;
    QString strengths;
    QString memoryNamespace; // "memoryKey" on the wire

    // Every field is required on reading.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ManifestAgent fromJson(const JsonNode &node);

    friend bool operator==(const ManifestAgent &, const ManifestAgent &) = default;
};

} // namespace nemba
