#pragma once

#include "foundation/data/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// The kind of agent software behind a bot. An open set: an unknown kind keeps
// its raw value and travels through unchanged. JSON: the bare string.
struct BackendKind
{
    QString rawValue;

    [[nodiscard]] static BackendKind hermes() { return {QStringLiteral("hermes")}; }
    [[nodiscard]] static BackendKind nemba() { return {QStringLiteral("nemba")}; }
    [[nodiscard]] static BackendKind openclaw() { return {QStringLiteral("openclaw")}; }
    [[nodiscard]] static BackendKind responses() { return {QStringLiteral("responses")}; }
    [[nodiscard]] static BackendKind omp() { return {QStringLiteral("omp")}; }

    // The known kinds, in the order they are listed everywhere.
    [[nodiscard]] static QList<BackendKind> known();

    // The name shown in the interface; unknown kinds are capitalised word by word.
    [[nodiscard]] QString displayName() const;
    // The strengths text of a bot of this kind that the program adds by itself.
    [[nodiscard]] std::optional<QString> defaultStrengths() const;

    [[nodiscard]] QJsonValue toJson() const { return rawValue; }
    [[nodiscard]] static BackendKind fromJson(const JsonNode &node) { return {node.decode<QString>()}; }

    friend bool operator==(const BackendKind &a, const BackendKind &b);
};

[[nodiscard]] size_t qHash(const BackendKind &kind, size_t seed = 0);

// What every back-end instance carries about itself.
struct BackendDescriptor
{
    BackendKind kind;
    QString name;
    // What the bot is good at, given to the selector that picks a bot for a message.
    QString strengths;
};

} // namespace nemba
