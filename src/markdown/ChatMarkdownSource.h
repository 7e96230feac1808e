#pragma once

#include "StreamedMarkdownSource.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

namespace nemba {

// The text of one streaming reply, pushed by the transcript on the main
// thread and read by streamed Markdown controllers. Each stream keeps only
// the newest snapshot and starts with the current text; once finished the
// text is final and every stream ends.
class ChatMarkdownSource : public QObject, public StreamedMarkdownSource
{
    Q_OBJECT

public:
    explicit ChatMarkdownSource(QString snapshot = {}, QObject *parent = nullptr);

    [[nodiscard]] const QString &snapshot() const { return m_snapshot; }
    [[nodiscard]] bool isFinished() const { return m_finished; }
    // Streams registered and not yet ended by their readers.
    [[nodiscard]] int openStreamCount();

    void update(const QString &text);
    void finish(const QString &text);

    // Registration happens on the main thread's next turn; a source gone by
    // then registers nothing.
    [[nodiscard]] Channel<QString> textStream() override;

private:
    void registerStream(const QUuid &id, const Channel<QString> &stream);

    QString m_snapshot;
    QHash<QUuid, Channel<QString>> m_continuations;
    bool m_finished = false;
};

} // namespace nemba
