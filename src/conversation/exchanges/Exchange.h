#pragma once

#include "BackendID.h"
#include "BackendInteraction.h"
#include "BackendSessionConfigurationChange.h"
#include "ChatMessage.h"
#include "FileReference.h"
#include "TurnItems.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

enum class ExchangeStatus { queued, running, completed, failed, cancelled };

// One request the manager handed to one bot and its reply, as the transcript
// shows it: a turn, a request still queued, or a turn of the bot's remote
// history that no local turn stands for. Recomputed from a chat's messages and
// threads on every read, never stored. Identified by `id`.
struct Exchange
{
    // The turn id, the queued request's id or the history turn's id.
    QString id;
    QString chatID;
    QString threadID;
    BackendID backendID;
    // As the thread recorded it.
    QString backendName;
    // None for a history exchange.
    std::optional<ExchangeStatus> status;
    std::optional<QString> failureText;
    // A running turn's paired computer that cannot be reached right now.
    std::optional<QString> waitingFor;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    // Extra instructions queued with the request.
    std::optional<QString> instructions;
    // The change asked for with a queued request; empty otherwise.
    BackendSessionConfigurationChange configuration;
    // The bot server's id of this exchange's user message.
    std::optional<QString> serverAnchorID;
    // The last history entry cached when the request was sent.
    std::optional<QString> sentAfterServerID;
    // The user's request message, when there is one, then the reply's owner.
    MessageList messages;
    DelegationTurnItems items;
    // Files the bot produced.
    QList<FileReference> media;
    // Files sent with the request.
    QList<FileReference> requestAttachments;

    // What the activity card lists: the shown items, without the last one when
    // it is the reply the bubble already shows (the answer of a finished one,
    // the reply so far of a running, stopped or failed one).
    [[nodiscard]] DelegationTurnItems activityItems() const;
    // Whole seconds from the start to `now` while queued or running, else to
    // the finish (none without one); never below 0.
    [[nodiscard]] std::optional<qint64> elapsedSeconds(const QDateTime &now) const;
    // The first pending question, or approval with choices, of the items.
    [[nodiscard]] std::optional<BackendInteraction> pendingInteraction() const;
    [[nodiscard]] std::optional<ChatMessage> requestMessage() const;
    // One line on what the bot is doing or last said.
    [[nodiscard]] QString activitySummary() const;

    friend bool operator==(const Exchange &, const Exchange &) = default;
};

// An exchange held by the projection that made it and by the transcript rows
// showing it, without a copy for each.
using SharedExchange = std::shared_ptr<const Exchange>;

} // namespace nemba
