/*
 * Passes one growing text on to its readers' channels: update() replaces the snapshot and sends it
 * on, finish() sends the last text and closes the channels. A new channel is registered through
 * the event loop and begins with the snapshot of that moment.
 */
#include "ChatMarkdownSource.h"

#include <QMetaObject>
#include <QPointer>

namespace nemba {

ChatMarkdownSource::ChatMarkdownSource(QString snapshot, QObject *parent)
    : QObject(parent)
    , m_snapshot(std::move(snapshot))
{
}

int ChatMarkdownSource::openStreamCount()
{
    m_continuations.removeIf([](const auto &entry) { return entry.value().isFinished(); });
    return int(m_continuations.size());
}

void ChatMarkdownSource::update(const QString &text)
{
    if (m_finished || text == m_snapshot)
        return;
    m_snapshot = text;
    // A stream its reader has ended refuses the text and is dropped.
    m_continuations.removeIf([&text](const auto &entry) { return !entry.value().send(text); });
}

void ChatMarkdownSource::finish(const QString &text)
{
    // Has to run before the flag is set, since update() ignores text once finished and the final
    // text would be lost.
    update(text);
    if (m_finished)
        return;
    m_finished = true;
    for (const auto &stream : std::as_const(m_continuations))
        stream.finish();
    m_continuations.clear();
}

Channel<QString> ChatMarkdownSource::textStream()
{
    auto stream = Channel<QString>::keepNewest(1);
    const QUuid id = QUuid::createUuid();
    // Queued even for a caller on this object's thread; the returned stream stays empty until the
    // event loop runs.
    QMetaObject::invokeMethod(
        this, [self = QPointer(this), id, stream] {
            if (self)
                self->registerStream(id, stream);
        },
        Qt::QueuedConnection);
    return stream;
}

void ChatMarkdownSource::registerStream(const QUuid &id, const Channel<QString> &stream)
{
    if (!m_snapshot.isEmpty())
        stream.send(m_snapshot);
    // A late stream still gets the final text, then ends without being kept.
    if (m_finished) {
        stream.finish();
        return;
    }
    if (!stream.isFinished())
        m_continuations.insert(id, stream);
}

} // namespace nemba
