#pragma once

#include "SSEFrames.h"
#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace nemba {

// An event stream sent more than the reader buffers: a line, or the data of
// one event, longer than its limit. The stream cannot be read on.
class SSEStreamOverflowError : public NembaError
{
public:
    explicit SSEStreamOverflowError(qsizetype limit)
        : m_limit(limit)
    {
    }

    [[nodiscard]] qsizetype limit() const { return m_limit; }
    [[nodiscard]] QString description() const override;

private:
    qsizetype m_limit;
};

// Turns the bytes of a server-sent-event stream, in chunks as they arrive, into
// frames. Lines end only at a line feed; one carriage return before it is
// dropped, while a lone carriage return stays in the line. Each line is decoded
// as UTF-8 with invalid sequences replaced.
class SSEStreamReader
{
public:
    // Generous, since an event may carry a whole file inline.
    static constexpr qsizetype defaultLimit = 16 * 1024 * 1024;

    // What one pending data line costs besides its text: its list entry and
    // string header, with the allocator's rounding.
    static constexpr qsizetype storedLineOverhead = 64;

    // `limit` bounds both one line (in bytes) and the memory the data of one
    // event holds (each line's UTF-16 text plus storedLineOverhead); past it the
    // reader throws SSEStreamOverflowError.
    explicit SSEStreamReader(qsizetype limit = defaultLimit);

    // The frames that the complete lines in `bytes` finish.
    [[nodiscard]] QList<SSEFrames::Frame> feed(QByteArrayView bytes);

    // Whether a last line without a line feed loses one carriage return at its
    // end, as every terminated line does, or keeps it (the Responses stream).
    enum class LastLine { dropCarriageReturn, keepCarriageReturn };

    // The stream ended: the last unterminated line, then the pending event.
    [[nodiscard]] QList<SSEFrames::Frame> finish(LastLine lastLine = LastLine::dropCarriageReturn);

private:
    void feedLine(QByteArrayView line, QList<SSEFrames::Frame> &frames, bool dropCarriageReturn = true);

    SSEFrames m_frames;
    QByteArray m_buffer;
    qsizetype m_pendingData = 0;
    const qsizetype m_limit;
};

} // namespace nemba
