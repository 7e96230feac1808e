#pragma once

#include "BackendTarget.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace nemba {

// How the registry reaches one bot: a route makes the target a back-end
// instance talks to. Kept per bot in its runtime record.
class BackendRoute
{
public:
    virtual ~BackendRoute() = default;

    // The target for the bot. Run on the main thread.
    [[nodiscard]] virtual QCoro::Task<BackendTarget> makeTarget() const = 0;
    // The sentence shown to the user when making the target fails.
    [[nodiscard]] virtual QString unreachableMessage() const = 0;

protected:
    BackendRoute() = default;
    BackendRoute(const BackendRoute &) = delete;
    BackendRoute &operator=(const BackendRoute &) = delete;
};

} // namespace nemba
