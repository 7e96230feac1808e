#pragma once

#include "DelegationThread.h"
#include "DelegationTurn.h"
#include "FileReference.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace nemba {

// Rules for bringing what a bot recorded into the local turns.
namespace DelegationReconciliation {

// The result of bringing the bot's record of one turn into it.
struct TurnOutcome
{
    // The thread after the merge; the unchanged input when nothing was merged.
    DelegationThread thread;
    // The merge ran: the caller publishes and saves the thread.
    bool changed = false;
    // The bot's record of the turn carries a reply; false when nothing merged.
    bool hasReply = false;

    friend bool operator==(const TurnOutcome &, const TurnOutcome &) = default;
};

// Merges the cached history entry linked to the turn into it: the bot
// supplies start time, tools, answer text and files, and completes a failed
// turn once its reply is there; running and cancelled turns keep their status.
// `now` is the finish time of a failed turn whose bot recorded none.
[[nodiscard]] TurnOutcome refreshTurn(const DelegationThread &thread, const QString &turnID,
                                      const FileOnDiskTest &isOnDisk, const QDateTime &now);

// The answer of a turn whose bot sent files and no text: "Returned 2 images
// and 1 file and no text. They are attached to your reply."
[[nodiscard]] QString filesOnlyReply(const QList<FileReference> &media);

// "59s" up to a minute, then "2m 5s".
[[nodiscard]] QString elapsedLabel(qint64 seconds);

} // namespace DelegationReconciliation

} // namespace nemba
