#include "GatewayRejection.h"

namespace nemba {

QString GatewayRejection::description() const
{
    switch (m_status) {
    case GatewayAdmissionStatus::admitted:
        return QStringLiteral("The gateway refused the request (admitted).");
    // What a person is to do, as the computer's status says it.
    case GatewayAdmissionStatus::pendingApproval:
        return QStringLiteral("Approve this connection on your computer\u2026");
    case GatewayAdmissionStatus::notPaired:
        return notPairedSentence;
    }
    return QStringLiteral("The gateway refused the request.");
}

} // namespace nemba
