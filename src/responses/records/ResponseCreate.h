#pragma once

#include "ResponseInputItem.h"
#include "ResponseReasoning.h"

#include "BackendSessionConfigurationChange.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace nemba {

// The request that creates a response. JSON: "model", "input", "instructions"?,
// "reasoning"?, "nemba_configuration"?, "stream", "background", "store",
// "previous_response_id"?, "metadata".
struct ResponseCreate
{
    QString model;
    QList<ResponseInputItem> input;
    std::optional<QString> instructions;
    std::optional<ResponseReasoning> reasoning;
    // The session configuration the turn asks for.
    std::optional<BackendSessionConfigurationChange> configuration;
    bool stream = false;
    bool background = false;
    bool store = false;
    std::optional<QString> previousResponseID;
    QMap<QString, QString> metadata;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponseCreate fromJson(const JsonNode &node);

    friend bool operator==(const ResponseCreate &, const ResponseCreate &) = default;
};

} // namespace nemba
