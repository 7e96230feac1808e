#pragma once

#include "ResponseError.h"
#include "ResponseItem.h"

#include "BackendSessionConfiguration.h"

#include <QMap>
#include <QString>

#include <optional>

namespace nemba {

// A response object. JSON: "id", "status", "model"?, "session_configuration"?,
// "output", "error"?, "metadata" (absent reads as empty).
struct OpenResponse
{
    QString id;
    QString status;
    std::optional<QString> model;
    // The session configuration the agent reports.
    std::optional<BackendSessionConfiguration> configuration;
    QList<ResponseItem> output;
    std::optional<ResponseError> error;
    QMap<QString, QString> metadata;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static OpenResponse fromJson(const JsonNode &node);

    friend bool operator==(const OpenResponse &, const OpenResponse &) = default;
};

} // namespace nemba
