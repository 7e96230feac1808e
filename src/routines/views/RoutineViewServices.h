#pragma once

#include "foundation/time/Clock.h"

#include <QDateTime>

#include <functional>

namespace nemba {

// What the routines screens take from outside: the clock their polls sleep on
// and the present moment their texts are relative to.
struct RoutineViewServices
{
    Clock *clock = &Clock::system();
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace nemba
