/*
 * Turns a session's history into chat messages, turn by turn in the history's order, the request
 * before its reply. The files of a reply go through FileRepository with a locator that ties
 * deferred ones to their bot and session. The coroutine waits for one turn's files before it goes
 * on to the next turn.
 */
#include "RunTranscript.h"

#include "FileRepository.h"

namespace nemba {

std::function<std::optional<DeferredFileLocator>(const BackendFile &)> sessionFileLocator(BackendID bot,
                                                                                         QString sessionID)
{
    // The function owns its copies of the bot and the session ID, so it may be called after this
    // call's arguments are gone.
    return [bot = std::move(bot), sessionID = std::move(sessionID)](
               const BackendFile &file) -> std::optional<DeferredFileLocator> {
        if (file.content.kind() != BackendFileContent::Kind::deferred)
            return std::nullopt;
        const std::optional<BackendFileHandle> handle = file.content.handle();
        if (!handle)
            return std::nullopt;
        return DeferredFileLocator{bot, sessionID, *handle};
    };
}

QCoro::Task<QList<ChatMessage>> transcriptMessages(QList<ConversationTurn<BackendFile>> history, BackendID bot,
                                                   QString sessionID, QDateTime now)
{
    QList<ChatMessage> messages;
    // Session "s1" and turn "t4" give "run-s1-t4-request" and "run-s1-t4-reply".
    const QString prefix = QStringLiteral("run-") + sessionID + QLatin1Char('-');
    for (const ConversationTurn<BackendFile> &turn : std::as_const(history)) {
        const QString request = turn.request.trimmed();
        if (!request.isEmpty()) {
            messages.append(ChatMessage::make(prefix + turn.id + QStringLiteral("-request"), MessageOrigin::user(),
                                              request, false, false, false, turn.startedAt.value_or(now), {}, {},
                                              false));
        }
        const QString text = turn.text.trimmed();
        // A reply with files but no text still becomes a message, with empty text.
        if (text.isEmpty() && turn.media.isEmpty())
            continue;
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
        QCoro::Task<QList<FileReference>> referencing
            = FileRepository::references(turn.media, sessionFileLocator(bot, sessionID));
        const QList<FileReference> attachments = co_await std::move(referencing);
        // Without a finish time the reply takes the turn's start, and without either it takes now.
        messages.append(ChatMessage::make(prefix + turn.id + QStringLiteral("-reply"), MessageOrigin::manager(), text,
                                          false, false, false, turn.finishedAt.value_or(turn.startedAt.value_or(now)),
                                          {}, {}, false, attachments));
    }
    co_return messages;
}

} // namespace nemba
