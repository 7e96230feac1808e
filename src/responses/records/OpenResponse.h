#pragma once

#include "ResponseItem.h"

#include "BackendSessionConfiguration.h"

#include <QMap>
#include <QString>

#include <optional>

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

// A response object. JSON: "id", "status", "model"?, "session_configuration"?,
// "output", "error"?, "metadata".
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
