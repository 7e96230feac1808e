#pragma once

#include <QByteArray>

#include <cstdint>

namespace nemba::ovri {

// SipHash-1-3 with both keys zero over a stream of bytes: the hash the
// library's values give for the host's containers.
class SipHasher
{
public:
    // The byte count as 8 little-endian bytes, then the bytes.
    SipHasher &addSized(const QByteArray &bytes);
    SipHasher &addByte(std::uint8_t byte);
    SipHasher &addUInt64(std::uint64_t value);
    [[nodiscard]] std::uint64_t finish() const;

private:
    QByteArray m_stream;
};

} // namespace nemba::ovri
