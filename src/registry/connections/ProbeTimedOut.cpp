/*
 * Supplies the fixed log text for a probe that timed out.
 */
#include "ProbeTimedOut.h"

namespace nemba {

QString ProbeTimedOut::description() const
{
    return QStringLiteral("The check did not finish before its deadline.");
}

} // namespace nemba
