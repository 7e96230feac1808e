/*
 * Turns a session's backend messages into conversation turns for display. User texts are stripped
 * of their attachment references, the other messages have the media named in their text resolved
 * to files, and the result is grouped into turns. Files that are unavailable by then are filled in
 * from the turns held before, matched by turn id.
 */
#include "HermesTUITurnSink.h"

#include "HermesContent.h"

#include "services/LocalAgentFile.h"

#include <QHash>

namespace nemba {

QCoro::Task<QList<ConversationTurn<BackendFile>>> HermesTUITurnSink::historyMessages(
    QList<BackendMessage> messages, QString sessionID, QList<ConversationTurn<BackendFile>> previousTurns, QStringList mediaFolders)
{
    // Files of the replies since the last user message: one exchange shows a file once.
    QSet<QString> knownIDs;
    for (BackendMessage &message : messages) {
        if (message.role == BackendRole::user) {
            knownIDs.clear();
            message.text = cleanUserText(message.text);
            continue;
        }
        ResolvedReply resolved = co_await resolveReplyMedia(message.text, sessionID, knownIDs, mediaFolders);
        message.text = resolved.text;
        message.media.append(resolved.files);
        // Covers the files the message came with as well as those just resolved, so a later reply
        // to the same user message finds both.
        for (const BackendFile &file : std::as_const(message.media))
            knownIDs.insert(file.id);
    }
    QList<ConversationTurn<BackendFile>> turns = ConversationTurn<BackendFile>::fromMessages(messages);
    turns = restoreUnavailableMedia(std::move(turns), previousTurns, sessionID);
    co_return turns;
}

QString HermesTUITurnSink::cleanUserText(const QString &text)
{
    // Each step works on the text the one before it left.
    const QString withoutMedia = HermesContent::extractMedia(text).text;
    return HermesContent::removeFileLines(HermesContent::extractImageReferences(withoutMedia).text);
}

QList<ConversationTurn<BackendFile>> HermesTUITurnSink::restoreUnavailableMedia(QList<ConversationTurn<BackendFile>> turns,
                                                                                const QList<ConversationTurn<BackendFile>> &previousTurns,
                                                                                const QString &sessionID)
{
    QHash<QString, QList<BackendFile>> previousMedia;
    for (const auto &turn : previousTurns) {
        // When a turn id occurs twice, the first turn's media count.
        if (!previousMedia.contains(turn.id))
            previousMedia.insert(turn.id, turn.media);
    }
    const QString scope = sessionID + QChar(0);
    for (auto &turn : turns) {
        const auto previous = previousMedia.constFind(turn.id);
        if (previous == previousMedia.constEnd()
            || std::none_of(turn.media.begin(), turn.media.end(), [](const BackendFile &file) { return file.isUnavailable(); }))
            continue;
        // A copy for this turn, from which matches are taken out: two unavailable files with the
        // same id get the first and the second old file, not the first twice.
        QList<BackendFile> candidates = *previous;
        for (BackendFile &file : turn.media) {
            if (!file.isUnavailable())
                continue;
            const auto candidate = std::find_if(candidates.begin(), candidates.end(), [&](const BackendFile &old) {
                // The old file may carry the same id, or one that gives the new id when hashed or
                // mapped by fileID() within this session's scope.
                return old.id == file.id || LocalAgentFile::fileID(scope, old.id) == file.id;
            });
            if (candidate == candidates.end())
                continue;
            // Copied before the erase, which invalidates the iterator.
            const BackendFile old = *candidate;
            candidates.erase(candidate);
            // An old file without usable content is used up all the same, and the new one stays
            // unavailable.
            if (old.isUnavailable() || old.hasEmptyHandle())
                continue;
            // The file keeps its new id and takes over the rest; its name stays when the old file
            // had none.
            file.kind = old.kind;
            file.mimeType = old.mimeType;
            file.content = old.content;
            if (old.name)
                file.name = old.name;
        }
    }
    return turns;
}

} // namespace nemba
