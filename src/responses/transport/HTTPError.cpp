#include "HTTPError.h"

namespace nemba {

QString HTTPError::description() const
{
    return QStringLiteral("HTTP %1: %2").arg(m_status).arg(m_summary);
}

} // namespace nemba
