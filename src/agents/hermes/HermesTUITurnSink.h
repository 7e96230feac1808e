#pragma once

#include "BackendFile.h"
#include "BackendInteraction.h"
#include "BackendMessage.h"
#include "BackendResult.h"
#include "BackendUpdate.h"
#include "ConversationTurn.h"
#include "HermesTUIClarify.h"
#include "HermesTUIFrame.h"

#include "foundation/async/Channel.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace nemba {

// Turns the gateway events of one Hermes turn into the updates the chat side
// shows and, at the end, the turn's result. The back end yields the events
// of the turn's session into events() and awaits translate().
//
// Files named in replies become handles only inside the folders the back
// end allows (the agent's working and state folders, the app's media
// folders): anything else, links leading out included, is unavailable.
class HermesTUITurnSink
{
public:
    // Each is awaited before the next event is read.
    struct Callbacks
    {
        std::function<QCoro::Task<>(BackendUpdate)> update;
        std::function<QCoro::Task<>(HermesTUIClarify::Request)> clarifyRequest;
        // The flag tells an approval asked as a request of the gateway's.
        std::function<QCoro::Task<>(BackendInteraction, bool)> approvalRequest;
        std::function<QCoro::Task<std::optional<BackendInteraction>>(QString)> requestExpired;
        // An approval's card went out: the gateway's own id of the approval.
        std::function<QCoro::Task<>(QString)> approvalShown;
    };

    struct ResolvedReply
    {
        QString text;
        QList<BackendFile> files;
    };

    // `turnID` names the turn's thinking entries and is the source of its
    // interactions; an empty one is replaced by a fresh UUID. `now` gives the
    // current time (interaction and result dates).
    HermesTUITurnSink(QString sessionID, QString turnID, QStringList mediaFolders, Callbacks callbacks,
                      std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc);

    // The producing end: the back end sends the turn's events and finishes it
    // when it tears the turn down.
    [[nodiscard]] Channel<HermesTUIEvent> events() const { return m_events; }

    // Reads events until the turn is finished; once per sink. Throws
    // BackendError::unreachable when the events end first, and
    // CancellationError when Hermes interrupted the turn by itself.
    [[nodiscard]] QCoro::Task<BackendResult> translate();

    // An event of the back end's own for the turn: a line of `kind` saying
    // `text` among the turn's activity (a failed one for "error").
    [[nodiscard]] static HermesTUIEvent notice(const QString &kind, const QString &text);

    // The reply text with its file references turned into files whose ids
    // depend only on the session and the path; files in `knownIDs` are not
    // given again. Handles are made one at a time, in order, off this thread.
    [[nodiscard]] static QCoro::Task<ResolvedReply> resolveReplyMedia(QString text, QString sessionID, QSet<QString> knownIDs,
                                                                      QStringList mediaFolders);

    // The turns of a session's history, with files as a live reply gets them
    // and what can no longer be verified taken from the turns shown before.
    [[nodiscard]] static QCoro::Task<QList<ConversationTurn<BackendFile>>>
    historyMessages(QList<BackendMessage> messages, QString sessionID, QList<ConversationTurn<BackendFile>> previousTurns,
                    QStringList mediaFolders);

    // A user's text without the references to what it attached.
    [[nodiscard]] static QString cleanUserText(const QString &text);

    [[nodiscard]] static QList<ConversationTurn<BackendFile>>
    restoreUnavailableMedia(QList<ConversationTurn<BackendFile>> turns, const QList<ConversationTurn<BackendFile>> &previousTurns,
                            const QString &sessionID);

private:
    class Translation;

    const Channel<HermesTUIEvent> m_events;
    const QString m_sessionID;
    const QString m_turnID;
    const QStringList m_mediaFolders;
    const Callbacks m_callbacks;
    const std::function<QDateTime()> m_now;
};

} // namespace nemba
