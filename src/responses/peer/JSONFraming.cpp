/*
 * Turns JSON values into frames, a big-endian length followed by the body, and reads them back
 * from a stream. Headers and replies share one size limit and one date coding, which readReply
 * must match to decode what encodeReply wrote. A body over the limit raises FramingError, when
 * writing as when reading.
 */
#include "JSONFraming.h"

namespace nemba::JSONFraming {

QString FramingError::description() const
{
    return QStringLiteral("The message is too large.");
}

QByteArray prefixLength(const QByteArray &bytes, int width)
{
    QByteArray frame(width, '\0');
    quint64 length = quint64(bytes.size());
    // Fills from the last byte backwards: with width 4, a length of 300 gives 00 00 01 2C.
    for (int i = width - 1; i >= 0; --i) {
        frame[i] = char(length & 0xFF);
        length >>= 8;
    }
    return frame + bytes;
}

QByteArray encodeFrame(const QJsonValue &value, qint64 limit)
{
    const QByteArray body = serializeJson(value);
    if (body.size() > limit)
        throw FramingError(FramingError::Kind::tooLarge);
    return prefixLength(body);
}

QByteArray encodeHeader(const ResponsesOperationHeader &header)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return encodeFrame(header.toJson(), operationLimit);
}

QByteArray encodeReply(const ResponsesOperationReply &reply)
{
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    return encodeFrame(reply.toJson(), operationLimit);
}

QCoro::Task<QByteArray> readFrameBody(StreamReader &reader, qint64 limit, CancellationToken token)
{
    const QByteArray prefix = co_await reader.read(4, token);
    quint64 length = 0;
    // The quint8 cast stops bytes from 0x80 up being sign-extended over the higher bits.
    for (const char byte : prefix)
        length = (length << 8) | quint8(byte);
    // Checked before the body is read, so an oversized length is never requested from the reader.
    if (length > quint64(limit))
        throw FramingError(FramingError::Kind::tooLarge);
    co_return co_await reader.read(qint64(length), token);
}

QCoro::Task<ResponsesOperationReply> readReply(StreamReader &reader, CancellationToken token)
{
    const QByteArray body = co_await readFrameBody(reader, operationLimit, token);
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    co_return decodeJson<ResponsesOperationReply>(body);
}

} // namespace nemba::JSONFraming
