#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// An error object of a response or an event. JSON: "code" and "message", both required.
struct ResponseError
{
    QString code;
    QString message;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponseError fromJson(const JsonNode &node);

    friend bool operator==(const ResponseError &, const ResponseError &) = default;
};

} // namespace nemba
