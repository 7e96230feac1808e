#pragma once

#include "BackendID.h"
#include "BackendKind.h"
#include "BackendLocation.h"
#include "foundation/data/Json.h"

#include <QString>

#include <optional>

namespace nemba {

// One bot the user can talk to. Identity is `id`; not hashed.
// JSON keys: "id", "kind", "name", "memoryKey", "strengths", "transport".
struct BackendConfiguration
{
    BackendID id;
    BackendKind kind;
    QString name;
    // The bot's memory space, as named where the bot is defined.
    QString memoryNamespace;
    QString strengths;
    BackendLocation location = BackendLocation::managed(QString(), QString());

    // A bot managed on a computer; its id is BackendID::managed of the two ids.
    [[nodiscard]] static BackendConfiguration managed(const QString &computerID, const QString &agentID, BackendKind kind,
                                                      QString name, QString memoryNamespace, QString strengths);
    // An explicit id with a managed location.
    [[nodiscard]] static BackendConfiguration managed(BackendID id, BackendKind kind, QString name, QString memoryNamespace,
                                                      QString strengths, QString computerID, QString agentID);
    // An explicit id with a direct endpoint.
    [[nodiscard]] static BackendConfiguration direct(BackendID id, BackendKind kind, QString name, QString memoryNamespace,
                                                     QString strengths, QString endpoint,
                                                     std::optional<QString> label = std::nullopt);

    [[nodiscard]] BackendDescriptor descriptor() const { return BackendDescriptor{kind, name, strengths}; }

    [[nodiscard]] bool isManaged() const { return location.isManaged(); }
    [[nodiscard]] bool isDirect() const { return location.isDirect(); }
    // The parts of a managed location; none for a direct bot.
    [[nodiscard]] std::optional<QString> computerID() const;
    [[nodiscard]] std::optional<QString> agentID() const;
    // The parts of a direct location; none for a managed bot.
    [[nodiscard]] std::optional<QString> endpoint() const;
    [[nodiscard]] std::optional<QString> label() const;

    // Always the six keys; legacy location keys are never written.
    [[nodiscard]] QJsonObject toJson() const;
    // Takes the location from "transport"; only when that is missing or null,
    // from the legacy top-level "computerID" and "agentID".
    [[nodiscard]] static BackendConfiguration fromJson(const JsonNode &node);

    friend bool operator==(const BackendConfiguration &a, const BackendConfiguration &b);
};

} // namespace nemba
