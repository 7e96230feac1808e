#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

namespace nemba {

// What the add-bot sheet will set up: Hermes homes, OpenClaw agent ids and omp
// executable paths.
struct AgentSetupSelection
{
    QSet<QUrl> homes;
    QSet<QString> openClawAgents;
    QSet<QString> ompExecutables;

    [[nodiscard]] static AgentSetupSelection empty() { return {}; }
    [[nodiscard]] bool isEmpty() const { return homes.isEmpty() && openClawAgents.isEmpty() && ompExecutables.isEmpty(); }

    // The choose step's confirm: "Setting Up…", "Next" or "Done".
    [[nodiscard]] QString confirmLabel(bool isScanning, bool isWorking) const;
    [[nodiscard]] AgentSetupSelection togglingHome(const QUrl &home) const;
    [[nodiscard]] AgentSetupSelection togglingOpenClawAgent(const QString &id) const;
    [[nodiscard]] AgentSetupSelection togglingOmpExecutable(const QString &path) const;

    friend bool operator==(const AgentSetupSelection &, const AgentSetupSelection &) = default;
};

} // namespace nemba
