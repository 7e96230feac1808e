/*
 * Works out from a turn's events whether a "message.complete" really ends it. Each new background
 * dispatch raises the number of results to wait for; after that, the first completion is only the
 * acknowledgement and each later one counts as a result until the numbers meet. A turn without a
 * dispatch finishes at its first completion.
 */
#include "HermesTUIBackgroundTurn.h"

#include "HermesTUIPayload.h"

#include "foundation/text/Text.h"

#include <QJsonArray>

namespace nemba {

HermesTUIBackgroundTurn::Observation HermesTUIBackgroundTurn::observe(const HermesTUIEvent &event)
{
    if (event.type == QLatin1String("tool.complete")) {
        const QJsonObject payload = hermesPayloadObject(event.payload);
        if (payload.value(QLatin1String("name")).toString() != QLatin1String("delegate_task")
            || !payload.value(QLatin1String("name")).isString())
            return Observation::notCompletion;
        const QJsonValue toolID = payload.value(QLatin1String("tool_id"));
        const QJsonValue result = payload.value(QLatin1String("result"));
        if (!toolID.isString() || isBlank(toolID.toString()) || !result.isObject())
            return Observation::notCompletion;
        const QJsonObject details = result.toObject();
        const QJsonValue status = details.value(QLatin1String("status"));
        const QJsonValue mode = details.value(QLatin1String("mode"));
        const bool dispatched = (status.isString() && status.toString() == QLatin1String("dispatched"))
            || (mode.isString() && mode.toString() == QLatin1String("background"));
        // Counting a repeated event for the same tool again would leave the turn waiting for
        // results that never come.
        if (!dispatched || observedDispatches.contains(toolID.toString()))
            return Observation::notCompletion;
        observedDispatches.insert(toolID.toString());
        isBackground = true;
        const QJsonArray units = details.value(QLatin1String("units")).toArray();
        // A missing, mistyped or empty list counts as one result. Three units give, over four
        // completions, dispatchAcknowledged, awaitingResults twice, then finished.
        expectedResultTurns += units.isEmpty() ? 1 : units.size();
        return Observation::notCompletion;
    }
    if (event.type != QLatin1String("message.complete"))
        return Observation::notCompletion;
    if (!isBackground)
        return Observation::finished;
    if (!passedDispatchAcknowledgement) {
        passedDispatchAcknowledgement = true;
        return Observation::dispatchAcknowledged;
    }
    ++completedResultTurns;
    return completedResultTurns < expectedResultTurns ? Observation::awaitingResults : Observation::finished;
}

} // namespace nemba
