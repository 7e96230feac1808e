#pragma once

#include "Exchange.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace nemba {

class ChatTranscriptModel;

// The exchange of one message row of a transcript, for the cards a bubble
// holds: read when the message is set and again whenever the transcript
// changes that row's exchange. Remembers the row's position, so following it costs
// nothing while rows are only appended or changed elsewhere.
class ActivityRowSource
{
public:
    using Changed = std::function<void(const std::optional<Exchange> &)>;

    explicit ActivityRowSource(Changed changed);
    ~ActivityRowSource();
    ActivityRowSource(const ActivityRowSource &) = delete;
    ActivityRowSource &operator=(const ActivityRowSource &) = delete;

    [[nodiscard]] ChatTranscriptModel *transcript() const { return m_transcript; }
    [[nodiscard]] const QString &messageID() const { return m_messageID; }
    void setTranscript(ChatTranscriptModel *transcript);
    void setMessageID(const QString &messageID);

private:
    void connectTranscript();
    void disconnectTranscript();
    // The row's position now; -1 when the transcript has none.
    int locate();
    void reload();

    Changed m_changed;
    QPointer<ChatTranscriptModel> m_transcript;
    QString m_messageID;
    int m_index = -1;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace nemba
