#pragma once

#include "LocalAgentDiscovery.h"
#include "OpenClawCommand.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

// What a scan found of OpenClaw on this computer.
struct OpenClawScan
{
    bool isInstalled = false;
    // None when OpenClaw is missing or its gateway status could not be read.
    std::optional<OpenClawGateway> gateway;
    // In the command line's order; empty without a gateway.
    QList<OpenClawCandidate> agents;

    friend bool operator==(const OpenClawScan &, const OpenClawScan &) = default;
};

// Reads OpenClaw's gateway status, configuration section and agents through
// its command line, and its token from the environment, the service's and
// the state folder's environment files or the configuration file. Writes
// nothing and never fails: every problem ends in a defined scan.
struct OpenClawScanner
{
    static inline const QString defaultEndpoint = QStringLiteral("ws://127.0.0.1:18789");
    static inline const QString remoteGateway = QStringLiteral("Nemba only sets up a gateway running on this computer.");
    static inline const QString passwordGateway =
        QStringLiteral("This gateway uses password auth, which Nemba cannot read.");

    std::shared_ptr<const OpenClawCommandRunning> command;
    QString home;
    QMap<QString, QString> environment;

    // Runs the three commands at once and waits for all of them. Blocks: never
    // on the UI thread.
    [[nodiscard]] OpenClawScan scan() const;
    [[nodiscard]] QString stateDirectory() const { return openClawStateDirectory(home, environment); }

    // The gateway a status output and a configuration section describe; none
    // without a readable status.
    [[nodiscard]] std::optional<OpenClawGateway> gateway(const std::optional<QString> &status,
                                                         const std::optional<QString> &configuration) const;
    // The agents of an "agents list --json" output.
    [[nodiscard]] QList<OpenClawCandidate> agents(const std::optional<QString> &output) const;
    // The value of a variable: the environment, then the service's
    // environment files, then the state folder's ".env"; none when blank everywhere.
    [[nodiscard]] std::optional<QString> variable(const QString &name) const;
};

} // namespace nemba
