/*
 * Wraps the stored target in a task that is finished as soon as it is made, because nothing here
 * waits.
 */
#include "ResponsesRoute.h"

namespace nemba {

namespace {

QCoro::Task<BackendTarget> ready(BackendTarget target)
{
    co_return target;
}

} // namespace

QCoro::Task<BackendTarget> ResponsesRoute::makeTarget() const
{
    return ready(BackendTarget::responses(m_target));
}

QString ResponsesRoute::unreachableMessage() const
{
    return QStringLiteral("Could not reach the bot's computer.");
}

} // namespace nemba
