#pragma once

#include "SettingsDestination.h"

#include <QObject>

#include <optional>

namespace nemba {

class UserDefaults;

// Where the main window and the settings window leave each other one-shot
// requests. One per run, on the main thread; only whether the first-run setup
// was ever finished is kept, in the defaults suite when one is given.
class SettingsRouter : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kFirstRunFinishedKey = "setup.firstRunFinished";

    explicit SettingsRouter(bool allowsAutomaticSetup, UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<SettingsDestination> &destination() const { return m_destination; }
    void setDestination(std::optional<SettingsDestination> destination);
    [[nodiscard]] const std::optional<FirstRunChat> &chatToOpen() const { return m_chatToOpen; }
    void setChatToOpen(std::optional<FirstRunChat> chat);
    [[nodiscard]] const std::optional<RoutinesTarget> &routinesToOpen() const { return m_routinesToOpen; }
    void setRoutinesToOpen(std::optional<RoutinesTarget> target);

    // Plain flags: writing them notifies nobody.
    [[nodiscard]] bool hasOfferedLaunchSetup() const { return m_hasOfferedLaunchSetup; }
    void setHasOfferedLaunchSetup(bool offered) { m_hasOfferedLaunchSetup = offered; }
    [[nodiscard]] bool allowsAutomaticSetup() const { return m_allowsAutomaticSetup; }
    // The person finished or skipped the first-run setup, in this run or an earlier one.
    [[nodiscard]] bool hasFinishedFirstRun() const;
    void noteFirstRunFinished();

    // Clears `destination` only while it still holds `handled`, so a newer
    // request that arrived meanwhile stays pending.
    void markHandled(const SettingsDestination &handled);

Q_SIGNALS:
    void destinationChanged();
    void chatToOpenChanged();
    void routinesToOpenChanged();

private:
    std::optional<SettingsDestination> m_destination;
    std::optional<FirstRunChat> m_chatToOpen;
    std::optional<RoutinesTarget> m_routinesToOpen;
    bool m_hasOfferedLaunchSetup = false;
    bool m_hasFinishedFirstRun = false;
    const bool m_allowsAutomaticSetup;
    UserDefaults *m_defaults;
};

} // namespace nemba
