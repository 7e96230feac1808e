/*
 * Holds at most one pending request of each kind; a setter stores it and then signals, so a
 * listener reads the new value from the getter.
 */
#include "SettingsRouter.h"

#include "platform/UserDefaults.h"

namespace nemba {

SettingsRouter::SettingsRouter(bool allowsAutomaticSetup, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_allowsAutomaticSetup(allowsAutomaticSetup)
    , m_defaults(defaults)
{
}

bool SettingsRouter::hasFinishedFirstRun() const
{
    // The member answers for this run even without a defaults suite; a key that was never written
    // counts as not finished.
    return m_hasFinishedFirstRun
        || (m_defaults && m_defaults->boolean(QLatin1String(kFirstRunFinishedKey)).value_or(false));
}

void SettingsRouter::noteFirstRunFinished()
{
    m_hasFinishedFirstRun = true;
    if (m_defaults)
        m_defaults->set(QLatin1String(kFirstRunFinishedKey), DefaultsValue(true));
}

// Every write notifies, an equal one too: a request written again is a new request.
void SettingsRouter::setDestination(std::optional<SettingsDestination> destination)
{
    m_destination = std::move(destination);
    Q_EMIT destinationChanged();
}

void SettingsRouter::setChatToOpen(std::optional<FirstRunChat> chat)
{
    m_chatToOpen = std::move(chat);
    Q_EMIT chatToOpenChanged();
}

void SettingsRouter::setRoutinesToOpen(std::optional<RoutinesTarget> target)
{
    m_routinesToOpen = std::move(target);
    Q_EMIT routinesToOpenChanged();
}

void SettingsRouter::markHandled(const SettingsDestination &handled)
{
    // Clearing goes through the setter, so destinationChanged fires once more and its listeners
    // must accept an empty destination.
    if (m_destination && *m_destination == handled)
        setDestination(std::nullopt);
}

} // namespace nemba
