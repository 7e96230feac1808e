#pragma once

#include "OpenClawConnectionChecking.h"
#include "OpenClawConnection.h"

namespace nemba {

class Clock;

// Checks a gateway with a throw-away OpenClaw back end: builds it for the
// endpoint, token and agent, asks its capabilities once and drops it, which
// closes its socket. Errors reach the caller unchanged.
class OpenClawConnectionChecker final : public OpenClawConnectionChecking
{
public:
    OpenClawConnectionChecker(OpenClawIdentitySource identity, Clock &clock, OpenClawConnection::Options options = {});

    QCoro::Task<> check(QString endpoint, QString token, QString agentID) override;

private:
    OpenClawIdentitySource m_identity;
    Clock &m_clock;
    OpenClawConnection::Options m_options;
};

} // namespace nemba
