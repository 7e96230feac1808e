#pragma once

#include "SettingsDestination.h"

#include <QObject>

#include <optional>

namespace nemba {

// Where the main window and the settings window leave each other one-shot
// requests. One per run, on the main thread; nothing is persisted.
class SettingsRouter : public QObject
{
    Q_OBJECT

public:
    explicit SettingsRouter(bool allowsAutomaticSetup, QObject *parent = nullptr);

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
    const bool m_allowsAutomaticSetup;
};

} // namespace nemba
