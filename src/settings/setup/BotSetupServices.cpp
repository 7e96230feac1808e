/*
 * Reads the omp setup switch from the defaults; unset means off.
 */
#include "BotSetupServices.h"

#include "platform/UserDefaults.h"

namespace nemba {

bool BotSetupServices::ompSetupSwitchedOn(const UserDefaults &defaults)
{
    return defaults.boolean(ompSetupKey).value_or(false);
}

} // namespace nemba
