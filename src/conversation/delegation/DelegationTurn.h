#pragma once

#include "ConversationTurn.h"
#include "DelegationTurnItem.h"
#include "FileReference.h"
#include "TurnItems.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace nemba {

// Whether the bytes of a file are on this computer (its local copy, cached
// copy or cached preview exists). The file repository answers it.
using FileOnDiskTest = std::function<bool(const FileReference &)>;

// One request run on a bot, with what streamed in for it. Identified by `id`.
struct DelegationTurn
{
    QString id;
    QString request;
    DelegationTurnStatus status = DelegationTurnStatus::running();
    DelegationTurnItems items;
    // Files the bot produced.
    QList<FileReference> media;
    // Files sent with the request.
    QList<FileReference> attachments;
    // The last cached history entry when the turn began; where it starts in the
    // bot's history.
    std::optional<QString> serverBoundaryID;
    // The history entry found to be this turn's own request and reply.
    std::optional<QString> serverUserMessageID;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    // The bot holds the turn behind another of its own (it runs one at a
    // time): nothing has reached it yet. Not stored.
    bool waitsForBot = false;
    // While it runs on a paired computer that cannot be reached right now:
    // that computer's name. Not stored.
    std::optional<QString> waitingFor;

    // completed: the last answer; otherwise the reply so far (what a stopped
    // or failed turn showed before it ended).
    [[nodiscard]] std::optional<QString> replyText() const;
    [[nodiscard]] std::optional<QString> answerText() const { return lastAnswerText(items); }
    [[nodiscard]] std::optional<BackendInteraction> pendingInteraction() const;

    // Streamed text grows a trailing activity item, else starts one.
    void appendActivity(const QString &delta);
    // Each non-empty text is an item of its own.
    void appendReasoning(const QString &text);
    // Records the answer as the last item (see the .cpp for the three ways).
    void setAnswerText(const QString &text);
    // Merges into the first tool item of the same id, else appends.
    void upsertTool(const BackendToolEvent &event);
    // Replaces the first interaction item of the same id whole, else appends.
    void upsertInteraction(const BackendInteraction &interaction);
    // Puts the bot's own tool list in place of the reasoning and tool items,
    // slot by slot; the rest goes before the first answer.
    void replaceTools(const QList<BackendToolEvent> &events);
    // Working and thinking tools complete; running sub-agents take the status
    // the turn's status gives them.
    void settleOpenTools(const DelegationTurnStatus &turnStatus);
    // A finished turn's texts, which a long chat holds for good, copied to
    // buffers of their own size in the heap kept for such texts: streamed,
    // they grew a delta at a time with room for more, or came with the bot's
    // last frame, among the short-lived blocks of the work around them.
    void keepTextsApart();
    void settlePendingInteractions(BackendInteractionStatus status, const QDateTime &date);

    // Adds a file; one with a known id replaces it only by shouldReplaceMedia.
    void upsertMedia(const FileReference &reference, const FileOnDiskTest &isOnDisk);
    // Takes in the bot's media list; when it is complete, first drops files that
    // are fetchable, not on disk and no longer listed.
    void mergeMedia(const QList<FileReference> &media, bool filesAreComplete, const FileOnDiskTest &isOnDisk);

    friend bool operator==(const DelegationTurn &, const DelegationTurn &) = default;
};

// Whether a turn holding `stored` is to hold `incoming` (same id) instead: bytes
// at hand are never traded for less, a final source beats a fetchable one,
// and between two fetchable ones the newer wins.
[[nodiscard]] bool shouldReplaceMedia(const FileReference &stored, const FileReference &incoming,
                                      const FileOnDiskTest &isOnDisk);

// The bot's record of a turn carries a reply: non-blank text, or a file that is
// on disk or final.
[[nodiscard]] bool conversationTurnHasReply(const ConversationTurn<FileReference> &turn, const FileOnDiskTest &isOnDisk);

} // namespace nemba
