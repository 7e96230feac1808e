#pragma once

#include <QString>

namespace nemba {

class Clock;
class UserDefaults;
class GatewayAgentRoster;
class LocalAgentDiscovery;
class NembaBotSetup;
class OpenClawConnectionChecking;

// What setting up and editing this computer's bots needs.
struct BotSetupServices
{
    GatewayAgentRoster &roster;
    LocalAgentDiscovery &discovery;
    NembaBotSetup &nembaSetup;
    Clock &clock;
    // Every omp branch of bot setup runs only while this is on.
    bool ompSetupEnabled = false;
    // Whether an OpenClaw gateway answers for an agent; none where nothing checks.
    OpenClawConnectionChecking *openClawChecker = nullptr;

    // The defaults key that turns omp setup on for a person who wants it; off
    // unless it holds true.
    static inline const QString ompSetupKey = QStringLiteral("ompSetupEnabled");
    [[nodiscard]] static bool ompSetupSwitchedOn(const UserDefaults &defaults);
};

} // namespace nemba
