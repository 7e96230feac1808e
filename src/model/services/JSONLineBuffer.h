#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace nemba {

// Splits a byte stream into its line-feed-terminated lines. Empty lines are
// skipped; a carriage return before the line feed stays (JSON reads it as
// whitespace). How the stream is chunked never changes the lines.
//
// The pending rest remembers how far it was already searched, so a huge line
// arriving in many small chunks is scanned once, not once per chunk.
class JSONLineBuffer
{
public:
    // The longest line accepted, line feed not counted (64 MiB).
    static constexpr qsizetype maximumLineLength = 64 * 1024 * 1024;

    // Takes newly received bytes and gives the complete lines now available,
    // in stream order. Throws HermesTUIFramingError::lineTooLong() when a line,
    // or the unterminated rest, is longer than maximumLineLength; the buffer is
    // then empty and the lines this call split off are dropped with it.
    [[nodiscard]] QList<QByteArray> append(QByteArrayView chunk);

    // The unterminated rest after the last line feed.
    [[nodiscard]] const QByteArray &pending() const { return m_pending; }
    [[nodiscard]] bool isEmpty() const { return m_pending.isEmpty(); }

private:
    [[noreturn]] void failTooLong();

    QByteArray m_pending;
    // m_pending holds no line feed before this offset.
    qsizetype m_searched = 0;
};

} // namespace nemba
