/*
 * Collects a run's thinking as it streams in and hands it out as numbered tool events.
 */
#include "OpenClawRunState.h"

#include "foundation/text/Text.h"

namespace nemba {

void OpenClawRunState::addThinking(const std::optional<QString> &delta, const std::optional<QString> &whole)
{
    if (delta && !delta->isEmpty())
        thinking += *delta;
    else if (whole && !whole->isEmpty())
        thinking = *whole;
}

std::optional<BackendToolEvent> OpenClawRunState::flushThinking()
{
    // Emptied before the checks, so dropped text cannot leak into the next block; the counter
    // rises only for blocks handed out.
    const QString taken = std::exchange(thinking, QString());
    if (isBlank(taken) || !runID)
        return std::nullopt;
    ++thoughts;
    return BackendToolEvent(*runID + QStringLiteral(":thinking:") + QString::number(thoughts),
                            QString(BackendToolEvent::thinkingName), taken, QString(), QString(), BackendToolStatus::thinking);
}

} // namespace nemba
