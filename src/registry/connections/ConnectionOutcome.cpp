#include "ConnectionOutcome.h"

#include "GatewayRejection.h"
#include "GatewayVersionError.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "foundation/async/Cancellation.h"

namespace nemba {

ConnectionOutcome ConnectionOutcome::fromError(const std::exception &error)
{
    if (isCancellation(error))
        return cancelled();
    // Any response from the far side, even a refusal, is a reply: it proves the
    // path works, so only the back-off grows.
    if (const auto *rejection = dynamic_cast<const GatewayRejection *>(&error)) {
        // A computer that forgot this device keeps refusing it until it is paired again.
        if (rejection->status() == GatewayAdmissionStatus::notPaired)
            return blocked();
        return replied(rejection->status() == GatewayAdmissionStatus::pendingApproval ? ConnectionReply::pendingApproval
                                                                                      : ConnectionReply::other);
    }
    if (dynamic_cast<const GatewayVersionError *>(&error))
        return replied(ConnectionReply::other);
    if (const auto *transport = dynamic_cast<const ResponsesTransportError *>(&error)) {
        if (transport->code() == QLatin1String("nemba:agent_starting"))
            return replied(ConnectionReply::agentStarting);
        // Our own gateway answered: the agent cannot run until its helper is there.
        if (transport->code() == QLatin1String("nemba:agent_unavailable"))
            return replied(ConnectionReply::other);
        return failed();
    }
    if (const auto *backend = dynamic_cast<const BackendError *>(&error)) {
        switch (backend->kind()) {
        case BackendError::Kind::badResponse:
        case BackendError::Kind::server:
            return replied(ConnectionReply::other);
        case BackendError::Kind::unsupported:
        case BackendError::Kind::notConfigured:
        case BackendError::Kind::invalidEndpoint:
            return blocked();
        case BackendError::Kind::unreachable:
            break;
        }
        return failed();
    }
    return failed();
}

ConnectionOutcome ConnectionOutcome::fromError(std::exception_ptr error)
{
    if (!error)
        return failed();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return fromError(e);
    } catch (...) {
        return failed();
    }
}

} // namespace nemba
