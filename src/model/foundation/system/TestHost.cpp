/*
 * Answers from the first lookup, so later environment changes go unseen.
 */
#include "TestHost.h"

#include <QtGlobal>

namespace nemba {

bool runsInTestHost()
{
    static const bool inTestHost = qEnvironmentVariableIsSet(testHostVariable);
    return inTestHost;
}

} // namespace nemba
