#pragma once

#include <QString>

#include <optional>

namespace nemba {

// An agent of this computer's roster (see GatewayAgentStore).
struct GatewayAgent
{
    QString id;
    // The raw kind: "hermes", "omp", "openclaw", "nemba" or another.
    QString kind;
    QString name;
    QString url;
    QString strengths;
    QString memoryNamespace;
    // The agent's id inside its vendor's gateway.
    std::optional<QString> vendorAgentID;
    // "nemba" marks a built-in bot.
    std::optional<QString> runtime;

    [[nodiscard]] bool isBuiltIn() const { return runtime == QStringLiteral("nemba"); }
    // How Nemba talks to the agent's own child process: "TUI" for Hermes,
    // "RPC" for omp; none for built-in bots and agents reached over the network.
    [[nodiscard]] std::optional<QString> transportLabel() const;

    // An http, https, ws or wss address (any letter case) with a host and an
    // explicit port. The text is taken as it is, untrimmed.
    [[nodiscard]] static bool isValidURL(const QString &text);

    friend bool operator==(const GatewayAgent &, const GatewayAgent &) = default;
};

} // namespace nemba
