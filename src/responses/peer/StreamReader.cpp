#include "StreamReader.h"

#include <algorithm>

namespace nemba {

QString StreamReader::Underflow::description() const
{
    return QStringLiteral("The stream ended early.");
}

StreamReader::StreamReader(std::shared_ptr<RemoteStream> stream)
    : m_stream(std::move(stream))
{
}

QCoro::Task<QByteArray> StreamReader::read(qint64 count, CancellationToken token)
{
    while (m_buffer.size() < count) {
        const QByteArray chunk = co_await m_stream->read(chunkSize, token);
        if (chunk.isEmpty())
            throw Underflow();
        m_buffer.append(chunk);
    }
    co_return take(count);
}

QByteArray StreamReader::take(qint64 count)
{
    const qint64 taken = std::clamp<qint64>(count, 0, m_buffer.size());
    // A copy of its own, so a small frame does not hold a large chunk.
    QByteArray bytes(m_buffer.constData(), taken);
    m_buffer.remove(0, taken);
    return bytes;
}

} // namespace nemba
