/*
 * Carries a row's open or close up to its transcript session, looked up again from the attachee
 * (the QObject parent) on each call, so a reparented row reports to its current transcript.
 */
#include "ChatTimelineAttached.h"

#include "ChatTranscriptSession.h"

#include <QQuickItem>

namespace nemba {

ChatTimelineAttached::ChatTimelineAttached(QObject *attachee)
    : QObject(attachee)
{
}

ChatTranscriptSession *ChatTimelineAttached::enclosingSession(QObject *object)
{
    // Delegates have no QObject parent: walk the visual parents.
    for (auto *item = qobject_cast<QQuickItem *>(object); item; item = item->parentItem()) {
        // A missing property gives an invalid variant, which casts to null like an unset session,
        // so the walk goes on to the next parent.
        if (auto *session = qvariant_cast<ChatTranscriptSession *>(item->property("transcriptSession")))
            return session;
    }
    return nullptr;
}

void ChatTimelineAttached::timelineUserChange()
{
    if (ChatTranscriptSession *session = enclosingSession(parent()))
        session->disclosureChanged();
}

} // namespace nemba
