#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// Names a file whose bytes stay with the back end that reported it; only that
// back end interprets the text. JSON: the bare string, with no object around it,
// as records that remember a deferred file embed it.
struct BackendFileHandle
{
    QString rawValue;

    [[nodiscard]] QJsonValue toJson() const { return rawValue; }
    [[nodiscard]] static BackendFileHandle fromJson(const JsonNode &node) { return {node.decode<QString>()}; }

    friend bool operator==(const BackendFileHandle &a, const BackendFileHandle &b);
};

[[nodiscard]] size_t qHash(const BackendFileHandle &handle, size_t seed = 0);

} // namespace nemba
