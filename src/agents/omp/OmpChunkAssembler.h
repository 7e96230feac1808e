#pragma once

#include "OmpRpcErrors.h"
#include "OmpRpcFrame.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// Puts a frame sent as chunks back together, one frame at a time. Owned by
// the connection's reader; not shared.
class OmpChunkAssembler
{
public:
    // `limit` caps a reassembled frame; it stays for the assembler's life.
    explicit OmpChunkAssembler(qint64 limit)
        : m_limit(limit)
    {
    }

    // The whole frame's bytes once `chunk` completed it; none while more
    // chunks are due. Throws OmpRpcFramingError for a chunk that breaks the
    // rules, after forgetting the frame being collected.
    [[nodiscard]] std::optional<QByteArray> accept(const OmpRpcChunk &chunk);

    // A chunked frame has begun and is not complete yet.
    [[nodiscard]] bool isCollecting() const { return m_chunkId.has_value(); }
    [[nodiscard]] qint64 limit() const { return m_limit; }

private:
    void reset();
    [[noreturn]] void failAfterReset(OmpRpcFramingError::Kind kind);

    std::optional<QString> m_chunkId;
    qint64 m_count = 0;
    qint64 m_received = 0;
    QByteArray m_buffer;
    const qint64 m_limit;
};

} // namespace nemba
