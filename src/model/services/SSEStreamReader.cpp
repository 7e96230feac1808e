#include "SSEStreamReader.h"

#include <QStringDecoder>

#include <utility>

namespace nemba {

QString SSEStreamOverflowError::description() const
{
    return QStringLiteral("The event stream sent a line or an event longer than %1 bytes.").arg(m_limit);
}

SSEStreamReader::SSEStreamReader(qsizetype limit)
    : m_limit(limit)
{
}

QList<SSEFrames::Frame> SSEStreamReader::feed(QByteArrayView bytes)
{
    QList<SSEFrames::Frame> frames;
    // Only the new bytes are searched; the buffer holds no line feed.
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            if (m_buffer.size() + (bytes.size() - start) > m_limit)
                throw SSEStreamOverflowError(m_limit);
            m_buffer.append(bytes.sliced(start));
            break;
        }
        const QByteArrayView piece = bytes.sliced(start, end - start);
        if (m_buffer.isEmpty()) {
            feedLine(piece, frames);
        } else {
            if (m_buffer.size() + piece.size() > m_limit)
                throw SSEStreamOverflowError(m_limit);
            m_buffer.append(piece);
            const QByteArray line = std::exchange(m_buffer, QByteArray());
            feedLine(line, frames);
        }
        start = end + 1;
    }
    return frames;
}

QList<SSEFrames::Frame> SSEStreamReader::finish(LastLine lastLine)
{
    QList<SSEFrames::Frame> frames;
    if (!m_buffer.isEmpty()) {
        const QByteArray line = std::exchange(m_buffer, QByteArray());
        feedLine(line, frames, lastLine == LastLine::dropCarriageReturn);
    }
    if (auto frame = m_frames.dispatch())
        frames.append(std::move(*frame));
    m_pendingData = 0;
    return frames;
}

void SSEStreamReader::feedLine(QByteArrayView line, QList<SSEFrames::Frame> &frames, bool dropCarriageReturn)
{
    if (line.size() > m_limit)
        throw SSEStreamOverflowError(m_limit);
    if (dropCarriageReturn && line.endsWith('\r'))
        line.chop(1);
    const qsizetype dataLines = m_frames.data.size();
    // Not QString::fromUtf8, which drops a byte-order mark at the start of
    // every line; only the parser decides about the first line's mark.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QList<SSEFrames::Frame> completed = m_frames.feed(decode(line));
    if (m_frames.data.isEmpty()) {
        m_pendingData = 0;
    } else if (m_frames.data.size() > dataLines) {
        // What keeping the line costs, not only its text: a flood of empty
        // "data" lines must trip the cap near the cap's worth of memory.
        m_pendingData += m_frames.data.constLast().size() * qsizetype(sizeof(QChar)) + storedLineOverhead;
        if (m_pendingData > m_limit)
            throw SSEStreamOverflowError(m_limit);
    }
    frames.append(std::move(completed));
}

} // namespace nemba
