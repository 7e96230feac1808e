#pragma once

#include "DelegationThread.h"
#include "DelegationTurn.h"
#include "FileReference.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>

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
// `now` is the finish time of a failed turn whose bot recorded none. The turn
// and its entry are looked for from `near` outwards (a sweep over a thread's
// turns in order finds each at once); anywhere else they are found too.
[[nodiscard]] TurnOutcome refreshTurn(const DelegationThread &thread, const QString &turnID,
                                      const FileOnDiskTest &isOnDisk, const QDateTime &now, qsizetype near = 0);

// The index of the item with `id` (ids are unique in a thread's turns and in
// its history), looked for from `near` outwards, so that it costs the
// distance from there; -1 when none has it.
template<typename Item>
[[nodiscard]] qsizetype indexNear(const QList<Item> &items, const QString &id, qsizetype near)
{
    const qsizetype size = items.size();
    near = std::clamp<qsizetype>(near, 0, std::max<qsizetype>(size - 1, 0));
    for (qsizetype distance = 0; distance < size; ++distance) {
        if (near - distance >= 0 && items.at(near - distance).id == id)
            return near - distance;
        if (distance > 0 && near + distance < size && items.at(near + distance).id == id)
            return near + distance;
        if (near - distance < 0 && near + distance >= size)
            break;
    }
    return -1;
}

// The answer of a turn whose bot sent files and no text: "Returned 2 images
// and 1 file and no text. They are attached to your reply."
[[nodiscard]] QString filesOnlyReply(const QList<FileReference> &media);

// "59s" up to a minute, then "2m 5s".
[[nodiscard]] QString elapsedLabel(qint64 seconds);

} // namespace DelegationReconciliation

} // namespace nemba
