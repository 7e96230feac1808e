#pragma once

#include "ResponsesOperation.h"
#include "StreamReader.h"

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QJsonValue>

namespace nemba::JSONFraming {

// The largest JSON body of a relayed operation's header or reply.
inline constexpr qint64 operationLimit = 4'194'304;

// A frame's body is, or announces itself as, larger than its limit.
class FramingError final : public NembaError
{
public:
    enum class Kind { tooLarge };

    explicit FramingError(Kind kind = Kind::tooLarge)
        : m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// `bytes` preceded by their count in `width` big-endian bytes.
[[nodiscard]] QByteArray prefixLength(const QByteArray &bytes, int width = 4);
// The value as compact JSON behind its 4-byte length; tooLarge past `limit`.
[[nodiscard]] QByteArray encodeFrame(const QJsonValue &value, qint64 limit);
[[nodiscard]] QByteArray encodeHeader(const ResponsesOperationHeader &header);
[[nodiscard]] QByteArray encodeReply(const ResponsesOperationReply &reply);

// One frame's body: the length is checked against `limit` before any of the
// body is read.
[[nodiscard]] QCoro::Task<QByteArray> readFrameBody(StreamReader &reader, qint64 limit, CancellationToken token = {});
// One reply frame, decoded (dates as seconds since 2001).
[[nodiscard]] QCoro::Task<ResponsesOperationReply> readReply(StreamReader &reader, CancellationToken token = {});

} // namespace nemba::JSONFraming
