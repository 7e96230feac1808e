/*
 * Builds the delegation values that the conversation tests share: texts, tool events, file
 * references, turns and threads. Contents are derived from the ID passed in, so a test can predict
 * them, and dates come from at(), which counts from one fixed moment. The default bot is "bot-a"
 * throughout, so files and threads built here belong together.
 */
#pragma once

#include "DelegationThread.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>

namespace nemba::test {

inline DelegationText textItem(const QString &id, const QString &content)
{
    return DelegationText{id, content};
}

inline BackendToolEvent toolEvent(const QString &id, const QString &name = QStringLiteral("shell"),
                                  BackendToolStatus status = BackendToolStatus::complete,
                                  QList<BackendSubagent> subagents = {})
{
    return BackendToolEvent(id, name, QStringLiteral("preview ") + id, QString(), QString(), status, std::move(subagents));
}

// The handle follows from the ID: "f" gives "handle-f".
inline FileReference backendFile(const QString &id, const QString &backend = QStringLiteral("bot-a"))
{
    FileReference file;
    file.id = id;
    file.mimeType = QStringLiteral("text/plain");
    file.source = FileSource::backend(DeferredFileLocator{BackendID{backend}, QStringLiteral("session"),
                                                          BackendFileHandle{QStringLiteral("handle-") + id}});
    return file;
}

// An image whose stored name is the ID plus an extension, so "f" points to "f.png".
inline FileReference localFile(const QString &id)
{
    FileReference file;
    file.id = id;
    file.mimeType = QStringLiteral("image/png");
    file.kind = FileReference::Kind::image;
    file.source = FileSource::local(id + QStringLiteral(".png"));
    return file;
}

// Leaves the source at its default, which is what sets it apart from the two builders above.
inline FileReference unavailableFile(const QString &id)
{
    FileReference file;
    file.id = id;
    file.mimeType = QStringLiteral("text/plain");
    return file;
}

// Independent of the real time, so expected dates are the same on every run; negative offsets give
// earlier moments.
inline QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

// The default status is completed, yet no finish time is set; a test that needs one must add it.
inline DelegationTurn turnWith(const QString &id, DelegationTurnItems items = {},
                               DelegationTurnStatus status = DelegationTurnStatus::completed())
{
    DelegationTurn turn;
    turn.id = id;
    turn.request = QStringLiteral("request ") + id;
    turn.status = std::move(status);
    turn.items = std::move(items);
    turn.startedAt = at(0);
    return turn;
}

// Sets no session; a test that resumes one has to fill in sessionID itself.
inline DelegationThread threadWith(const QString &id, const QString &chatID, QList<DelegationTurn> turns)
{
    DelegationThread thread;
    thread.id = id;
    thread.backendID = BackendID{QStringLiteral("bot-a")};
    thread.backendName = QStringLiteral("Bot A");
    thread.chatID = chatID;
    thread.turns = std::move(turns);
    return thread;
}

} // namespace nemba::test
