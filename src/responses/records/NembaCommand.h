#pragma once

#include "BackendCommand.h"
#include "foundation/data/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// A slash command as the agent API describes it. Arguments have choices and a
// choice may bring arguments of its own, to any depth. Lists read a missing or
// null key as empty and are always written. Each converts field for field to
// its back-end counterpart and back, so a round trip gives an equal record.

struct NembaCommandChoice;

struct NembaCommandArgument
{
    QString name;
    std::optional<QString> summary;
    QList<NembaCommandChoice> choices;

    [[nodiscard]] BackendCommandArgument backendArgument() const;
    [[nodiscard]] static NembaCommandArgument fromBackend(const BackendCommandArgument &argument);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaCommandArgument fromJson(const JsonNode &node);

    friend bool operator==(const NembaCommandArgument &a, const NembaCommandArgument &b);
};

struct NembaCommandChoice
{
    QString name;
    std::optional<QString> summary;
    std::optional<QString> hint;
    QList<NembaCommandArgument> arguments;

    [[nodiscard]] BackendCommandChoice backendChoice() const;
    [[nodiscard]] static NembaCommandChoice fromBackend(const BackendCommandChoice &choice);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaCommandChoice fromJson(const JsonNode &node);

    friend bool operator==(const NembaCommandChoice &a, const NembaCommandChoice &b);
};

struct NembaCommand
{
    QString name;
    std::optional<QString> summary;
    std::optional<QString> hint;
    QStringList aliases;
    QList<NembaCommandArgument> arguments;

    [[nodiscard]] BackendCommand backendCommand() const;
    [[nodiscard]] static NembaCommand fromBackend(const BackendCommand &command);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaCommand fromJson(const JsonNode &node);

    friend bool operator==(const NembaCommand &, const NembaCommand &) = default;
};

} // namespace nemba
