/*
 * Cuts a byte stream into lines by gathering bytes in m_pending and copying out each stretch that
 * a line feed ends. Finished lines leave the front of the buffer in one removal after the loop,
 * not one by one. A line over the limit goes through failTooLong(), which empties the buffer
 * before it throws.
 */
#include "JSONLineBuffer.h"

#include "HermesTUIFramingError.h"

namespace nemba {

namespace {

constexpr qsizetype releaseThreshold = 1024 * 1024;

} // namespace

QList<QByteArray> JSONLineBuffer::append(QByteArrayView chunk)
{
    m_pending.append(chunk);
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype from = m_searched;
    for (;;) {
        const qsizetype feed = m_pending.indexOf('\n', from);
        if (feed < 0)
            break;
        const qsizetype length = feed - start;
        if (length > maximumLineLength)
            failTooLong();
        if (length > 0)
            lines.append(m_pending.sliced(start, length));
        start = feed + 1;
        from = start;
    }
    if (m_pending.size() - start > maximumLineLength)
        failTooLong();
    if (start > 0) {
        m_pending.remove(0, start);
        // A finished huge line should not pin its memory for the rest of the stream.
        if (m_pending.capacity() > releaseThreshold && m_pending.size() < m_pending.capacity() / 4)
            m_pending.squeeze();
    }
    // The next call searches only new bytes: after "ab", a chunk "c\n" is searched from offset 2.
    m_searched = m_pending.size();
    return lines;
}

void JSONLineBuffer::failTooLong()
{
    m_pending = QByteArray();
    m_searched = 0;
    throw HermesTUIFramingError::lineTooLong();
}

} // namespace nemba
