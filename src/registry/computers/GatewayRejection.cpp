#include "GatewayRejection.h"

namespace nemba {

QString GatewayRejection::description() const
{
    switch (m_status) {
    case GatewayAdmissionStatus::admitted:
        return QStringLiteral("The gateway refused the request (admitted).");
    case GatewayAdmissionStatus::pendingApproval:
        return QStringLiteral("The gateway refused the request (pendingApproval).");
    case GatewayAdmissionStatus::notPaired:
        return QStringLiteral("The gateway refused the request (notPaired).");
    }
    return QStringLiteral("The gateway refused the request.");
}

} // namespace nemba
