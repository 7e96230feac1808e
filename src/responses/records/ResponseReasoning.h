#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// The reasoning options of a request. JSON: {"effort": "<text>"}, required.
struct ResponseReasoning
{
    QString effort;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponseReasoning fromJson(const JsonNode &node);

    friend bool operator==(const ResponseReasoning &, const ResponseReasoning &) = default;
};

} // namespace nemba
