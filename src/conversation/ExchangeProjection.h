#pragma once

#include "ChatMessage.h"
#include "DelegationThread.h"
#include "DelegationTurn.h"
#include "Exchange.h"

#include <QList>

namespace nemba {

// Joins a chat's messages with its delegation threads. A message of the
// manager that owns a delegated request stands for the reply in the chat
// file; these operations fill it from the thread on every read: the partial
// reply while the turn runs, a sentence while the request is queued, the answer
// or a status sentence once the turn ended, and the bot's files. Keeps nothing
// between calls and writes nothing.
//
// `isCached` tells whether a file's original or preview is in the file cache;
// empty asks the file repository's cache folder. Only a bot's or remote
// attachment that the turn no longer lists is ever looked up.
class ExchangeProjection
{
public:
    ExchangeProjection() = delete;

    // The messages, same length and order, owners showing their request's state.
    [[nodiscard]] static QList<ChatMessage> messages(const QList<ChatMessage> &messages,
                                                     const QList<DelegationThread> &threads,
                                                     const FileOnDiskTest &isCached = {});
    // Per thread in order: one exchange per turn, per queued request, and per
    // history turn that no local turn stands for.
    [[nodiscard]] static QList<Exchange> exchanges(const QList<ChatMessage> &messages,
                                                   const QList<DelegationThread> &threads,
                                                   const FileOnDiskTest &isCached = {});

    // The sentence a finished owner shows when it holds no text of its own.
    [[nodiscard]] static QString statusSentence(const DelegationTurnStatus &status, const QString &botName,
                                                const std::optional<QString> &answer);
    // The message's attachments with the turn's media merged in: a bot's or
    // remote file that is neither listed nor cached goes, listed media replace
    // attachments of their id in place, and new media are appended.
    [[nodiscard]] static QList<FileReference> mergedAttachments(const QList<FileReference> &media,
                                                                const QList<FileReference> &attachments,
                                                                const FileOnDiskTest &isCached);
    // Whether the original or the preview of the file is in the file cache.
    [[nodiscard]] static bool isInFileCache(const FileReference &reference);
};

} // namespace nemba
