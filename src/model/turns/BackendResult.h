#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace nemba {

// The outcome of a turn, returned when the back end sees it finish.
struct BackendResult
{
    // The reply text as the back end has it at the end of the turn.
    QString text;
    // A failure the agent or the back end reported for this turn.
    std::optional<QString> reportedFailure;
    // When the back end saw the turn finish.
    std::optional<QDateTime> finishedAt;
    // The response the turn ended with, for back ends that chain responses.
    std::optional<QString> responseID;
};

} // namespace nemba
