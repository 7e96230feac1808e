#pragma once

#include "BackendFile.h"
#include "BackendID.h"
#include "ChatMessage.h"
#include "ConversationTurn.h"
#include "DeferredFileLocator.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace nemba {

// Where a bot's file of one of its sessions is fetched from later: deferred
// files only.
[[nodiscard]] std::function<std::optional<DeferredFileLocator>(const BackendFile &)> sessionFileLocator(
    BackendID bot, QString sessionID);

// A run's conversation as chat messages: per turn the request (the user's)
// and the reply (the manager's, with the turn's files), blank ones left out.
// Ids depend only on the session and the turn, so reading again gives the
// same ids. Inline files are written one at a time, in order. Main thread.
[[nodiscard]] QCoro::Task<QList<ChatMessage>> transcriptMessages(QList<ConversationTurn<BackendFile>> history,
                                                                 BackendID bot, QString sessionID, QDateTime now);

} // namespace nemba
