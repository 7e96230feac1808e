/*
 * Joins the decoded data of consecutive chunks into one frame and hands it out when the announced
 * count is reached. m_chunkId tells whether a frame is open, and each failure leaves the assembler
 * ready for a new first chunk.
 */
#include "OmpChunkAssembler.h"

#include "OmpRpcErrors.h"

#include "foundation/text/Base64.h"

namespace nemba {

std::optional<QByteArray> OmpChunkAssembler::accept(const OmpRpcChunk &chunk)
{
    using Kind = OmpRpcFramingError::Kind;
    if (m_chunkId) {
        if (chunk.chunkId != *m_chunkId)
            failAfterReset(Kind::chunkInterleaved);
        // m_received doubles as the next expected index, so a repeated, skipped or reordered chunk
        // fails here.
        if (chunk.index != m_received || chunk.count != m_count)
            failAfterReset(Kind::chunkCorrupt);
    } else {
        if (chunk.index != 0 || chunk.count <= 0)
            throw OmpRpcFramingError(Kind::chunkCorrupt);
        m_chunkId = chunk.chunkId;
        m_count = chunk.count;
        m_received = 0;
    }

    const auto bytes = strictBase64Decoded(chunk.data);
    if (!bytes || bytes->size() != chunk.byteLength)
        failAfterReset(Kind::chunkCorrupt);
    // Checked before appending, so an oversized frame never holds more than the limit.
    if (m_buffer.size() + bytes->size() > m_limit)
        failAfterReset(Kind::chunkTooLarge);
    m_buffer.append(*bytes);
    ++m_received;
    if (m_received < m_count)
        return std::nullopt;

    QByteArray frame = std::move(m_buffer);
    reset();
    // Checked on the whole frame, since a multi-byte character may be split between two chunks.
    if (!QByteArrayView(frame).isValidUtf8())
        throw OmpRpcFramingError(Kind::chunkNotUTF8);
    return frame;
}

void OmpChunkAssembler::failAfterReset(OmpRpcFramingError::Kind kind)
{
    reset();
    throw OmpRpcFramingError(kind);
}

void OmpChunkAssembler::reset()
{
    m_chunkId.reset();
    m_count = 0;
    m_received = 0;
    m_buffer = QByteArray();
}

} // namespace nemba
