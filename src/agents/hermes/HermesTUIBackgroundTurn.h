#pragma once

#include "HermesTUIFrame.h"

#include <QSet>
#include <QString>

#include <cstdint>

namespace nemba {

// Watches one turn's events for work handed to background delegates, and
// tells at each "message.complete" whether the turn goes on or is finished.
// The sink and the back end's pump keep one each and reach the same answer
// at the same event.
struct HermesTUIBackgroundTurn
{
    enum class Observation { notCompletion, dispatchAcknowledged, awaitingResults, finished };

    bool isBackground = false;
    bool passedDispatchAcknowledgement = false;
    std::int64_t expectedResultTurns = 0;
    std::int64_t completedResultTurns = 0;
    // Tool ids of the dispatches already counted.
    QSet<QString> observedDispatches;

    Observation observe(const HermesTUIEvent &event);

    friend bool operator==(const HermesTUIBackgroundTurn &, const HermesTUIBackgroundTurn &) = default;
};

} // namespace nemba
