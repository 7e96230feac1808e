/*
 * Answers what is known of a bot's session configuration in this chat by asking the delegation
 * center afresh at each call. An agent without a center gets "unknown" or an empty change, so
 * callers need no check of their own.
 */
#include "AbstractManagerAgent.h"

#include "DelegationCenter.h"

namespace nemba {

BackendSessionConfiguration AbstractManagerAgent::reportedConfiguration(const BackendID &backendID) const
{
    const DelegationCenter *center = delegationCenter();
    if (!center)
        return BackendSessionConfiguration::unknown();
    // A center with nothing reported gives the same answer as no center at all.
    return center->reportedConfiguration(chatID(), backendID).value_or(BackendSessionConfiguration::unknown());
}

BackendSessionConfigurationChange AbstractManagerAgent::acceptedConfiguration(const BackendID &backendID) const
{
    const DelegationCenter *center = delegationCenter();
    return center ? center->acceptedConfiguration(chatID(), backendID) : BackendSessionConfigurationChange{};
}

BackendSessionConfigurationChange AbstractManagerAgent::pendingConfiguration(const BackendID &backendID) const
{
    const DelegationCenter *center = delegationCenter();
    return center ? center->pendingConfiguration(chatID(), backendID) : BackendSessionConfigurationChange{};
}

} // namespace nemba
