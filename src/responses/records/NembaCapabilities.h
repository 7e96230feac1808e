#pragma once

#include "JSONValue.h"
#include "NembaCommand.h"

#include "BackendCapabilities.h"
#include "BackendModel.h"
#include "BackendSessionConfigurationCapabilities.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// One model an agent offers. Only "id" and "name" are required; the defaulted
// keys read a missing or null value as their default and are always written.
struct NembaModel
{
    QString id;
    QString name;
    // A provider id.
    std::optional<QString> provider;
    // The provider's display name.
    std::optional<QString> providerName;
    bool available = true;
    QStringList reasoningEfforts;
    bool reasoningEffortsAreExact = false;

    // Named by its display name; no availability hint.
    [[nodiscard]] BackendModel backendModel() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaModel fromJson(const JsonNode &node);

    friend bool operator==(const NembaModel &, const NembaModel &) = default;
};

// One HTTP operation an agent exposes; "{routine_id}" in the path stands for a routine's id.
struct NembaEndpoint
{
    QString method;
    QString path;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaEndpoint fromJson(const JsonNode &node);

    friend bool operator==(const NembaEndpoint &, const NembaEndpoint &) = default;
};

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
