#include "SettingsRouter.h"

namespace nemba {

SettingsRouter::SettingsRouter(bool allowsAutomaticSetup, QObject *parent)
    : QObject(parent)
    , m_allowsAutomaticSetup(allowsAutomaticSetup)
{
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
    if (m_destination && *m_destination == handled)
        setDestination(std::nullopt);
}

} // namespace nemba
