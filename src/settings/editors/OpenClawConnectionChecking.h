#pragma once

#include <QCoro/QCoroTask>

#include <QString>

namespace nemba {

// Whether the OpenClaw gateway at an endpoint, with a token, answers for an
// agent: returns when it does, throws the reason when it does not.
class OpenClawConnectionChecking
{
public:
    virtual ~OpenClawConnectionChecking() = default;

    virtual QCoro::Task<> check(QString endpoint, QString token, QString agentID) = 0;
};

} // namespace nemba
