#pragma once

#include "BackendID.h"

#include <QHash>
#include <QString>

namespace nemba {

// One routine of one bot, as the routines screens pass it around.
struct RoutineSelection
{
    BackendID bot;
    QString routineID;

    // "<bot id>/<routine id>".
    [[nodiscard]] QString identity() const { return bot.rawValue + QLatin1Char('/') + routineID; }

    friend bool operator==(const RoutineSelection &, const RoutineSelection &) = default;
};

inline size_t qHash(const RoutineSelection &selection, size_t seed = 0)
{
    return qHashMulti(seed, selection.bot.rawValue, selection.routineID);
}

} // namespace nemba
