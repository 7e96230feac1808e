#pragma once

#include "GatewaySide.h"
#include "NetworkPathMonitor.h"

#include <optional>

namespace nemba::test {

// A gateway's roster of one Hermes agent: "writer", named "Writer".
class OneAgentRoster final : public AgentRoster
{
public:
    [[nodiscard]] QList<ManifestAgent> agents() const override
    {
        ManifestAgent writer;
        writer.id = QStringLiteral("writer");
        writer.kind = QStringLiteral("hermes");
        writer.name = QStringLiteral("Writer");
        return {writer};
    }
    [[nodiscard]] bool isComplete() const override { return true; }
    [[nodiscard]] int builtInAgentCount() const override { return 0; }
};

// A network path that never changes, so no rebind interrupts a run.
class StillPathMonitor final : public NetworkPathMonitor
{
public:
    void start(PathHandler) override {}
    [[nodiscard]] std::optional<NetworkPathFingerprint> currentPath() const override { return std::nullopt; }
};

} // namespace nemba::test
