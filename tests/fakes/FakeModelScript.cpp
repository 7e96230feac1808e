/*
 * Turns a scripted text into timed stream chunks: the text is cut into pieces, each is wrapped by
 * the caller's event function, and held chunks park their send callbacks in a list that copies of
 * the script share until release() runs them.
 */
#include "FakeModelScript.h"

namespace nemba::test {

QStringList FakeModelScript::pieces(const QString &text) const
{
    QStringList list;
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        list.append(text.mid(at, pieceSize));
    return list;
}

QList<FakeHttpChunk> FakeModelScript::chunks(const QList<QByteArray> &opening,
                                             const std::function<QByteArray(const QString &)> &thinkingEvent,
                                             const std::function<QByteArray(const QString &)> &textEvent,
                                             const QList<QByteArray> &closing) const
{
    QList<FakeHttpChunk> list;
    for (const QByteArray &event : opening)
        list.append({event});
    if (thinkingEvent) {
        for (const QString &piece : pieces(thinking))
            list.append({thinkingEvent(piece), pace});
    }
    int sent = 0;
    for (const QString &piece : pieces(reply)) {
        // With dropAfter 2 the third piece and the closing events are left out; a value at or past
        // the piece count loses just the closing events.
        if (sent == dropAfter)
            return list;
        FakeHttpChunk chunk{textEvent(piece), pace};
        if (sent == holdAfter)
            chunk.hold = [held = m_held](std::function<void()> send) { held->append(std::move(send)); };
        list.append(chunk);
        ++sent;
    }
    if (breaksOff())
        return list;
    for (const QByteArray &event : closing)
        list.append({event, pace});
    return list;
}

void FakeModelScript::release() const
{
    // The list is emptied before the callbacks run, so one added meanwhile waits for the next
    // release().
    for (const std::function<void()> &send : std::exchange(*m_held, {}))
        send();
}

} // namespace nemba::test
