#pragma once

#include "BackendID.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationChange.h"
#include "ConversationTurn.h"
#include "DelegationTurn.h"
#include "PendingQueue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// Old bot id to new, looked up by the id's text.
using BackendIDMap = QHash<BackendID, BackendID>;

// The delegation side of one chat with one bot: its session, the requests
// waiting, the turns run (the last is the current one; there is always one),
// the session's configuration state and a cached copy of the bot's history.
// Identified by `id`.
struct DelegationThread
{
    QString id;
    BackendID backendID;
    QString backendName;
    QString chatID;
    PendingQueue pending;
    QList<DelegationTurn> turns;
    std::optional<QString> sessionID;
    // The bot's last response in this session, for bots that chain responses.
    std::optional<QString> lastResponseID;
    // Asked for and not yet confirmed by the bot.
    BackendSessionConfigurationChange pendingConfiguration;
    BackendSessionConfigurationChange acceptedConfiguration;
    BackendSessionConfiguration reportedConfiguration;
    QList<ConversationTurn<FileReference>> cachedConversation;

    // Each sets one field of the last turn; a thread without turns stays as it is.
    void setLastTurnStatus(const DelegationTurnStatus &status);
    void setLastTurnFinishedAt(const std::optional<QDateTime> &finishedAt);
    void setLastTurnServerBoundaryID(const std::optional<QString> &id);
    void setLastTurnServerUserMessageID(const std::optional<QString> &id);

    // The turns' ids, then the queued requests' ids.
    [[nodiscard]] QStringList requestIDs() const;
    // Every file the thread holds, once per place: queued attachments, each
    // turn's media and attachments, the cached history's media.
    [[nodiscard]] QList<FileReference> fileReferences() const;

    // The turns already shown, in the bot's history form, for a history refresh:
    // each cached turn with the files and tools of the local turns linked to
    // it, then each local turn with tools that no cached turn represents.
    [[nodiscard]] QList<ConversationTurn<BackendFile>> knownTurns() const;
    // The clean-up of a thread read from disk: links its turns, then folds the
    // history copies of delegation tools into the delegations they repeat, in
    // the cached history and in each linked turn's tool items.
    void normalizeRestoredTools();
    // Ties each turn to the cached history entry that carries its request,
    // searching after its boundary and after the previous turn's entry.
    void linkTurnsToConversation();
    // Ended turns without a finish time take their linked entry's.
    void fillFinishDates();

    // Moves the thread to the bot's new id when the map holds its id.
    bool rebindBackendID(const BackendIDMap &map);
    // rebindBackendID, then points the bot files among `files` (compared whole,
    // as they were before the call) at the mapped bot.
    bool rebindFiles(const BackendIDMap &map, const QSet<FileReference> &files);

    friend bool operator==(const DelegationThread &, const DelegationThread &) = default;
};

} // namespace nemba
