#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class ChatTranscriptSession;

// What a row's item reaches as `ChatTimeline.timelineUserChange()`: tells the
// enclosing transcript that the user opened or closed something inside the
// row. Outside a transcript it does nothing.
class ChatTimelineAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit ChatTimelineAttached(QObject *attachee);

    Q_INVOKABLE void timelineUserChange();

    // The session of the nearest item up the parents that names one in its
    // "transcriptSession" property.
    [[nodiscard]] static ChatTranscriptSession *enclosingSession(QObject *object);
};

class ChatTimeline : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Attached only")
    QML_ATTACHED(ChatTimelineAttached)

public:
    static ChatTimelineAttached *qmlAttachedProperties(QObject *object) { return new ChatTimelineAttached(object); }
};

} // namespace nemba
