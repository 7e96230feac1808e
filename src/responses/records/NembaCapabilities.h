#pragma once

#include "JSONValue.h"
#include "NembaCommand.h"
#include "NembaEndpoint.h"
#include "NembaModel.h"

#include "BackendCapabilities.h"
#include "BackendSessionConfigurationCapabilities.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace nemba {

// The capability document of one agent. Strict: every key but
// "default_model_id", "commands" and "session_configuration" is required.
// "limits" and "endpoints" are carried through unread.
struct NembaCapabilities
{
    // "nemba:capabilities" in documents built here; nobody checks it.
    QString object;
    QString agentID;
    std::optional<QString> defaultModelID;
    QList<NembaModel> models;
    // Absent is not the same document as an empty list.
    std::optional<QList<NembaCommand>> commands;
    // A missing feature reads as false.
    QMap<QString, bool> features;
    std::optional<BackendSessionConfigurationCapabilities> sessionConfiguration;
    QMap<QString, JSONValue> limits;
    QMap<QString, NembaEndpoint> endpoints;

    // The capabilities of a bot named `botDisplayName`. The current model is
    // the raw name of the default model, else of the first model, else the
    // bot's name; a document without session configuration gets the defaults
    // (model by session mutation, effort per request, neither inheriting).
    [[nodiscard]] BackendCapabilities backendCapabilities(const QString &botDisplayName) const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaCapabilities fromJson(const JsonNode &node);

    friend bool operator==(const NembaCapabilities &, const NembaCapabilities &) = default;
};

} // namespace nemba
