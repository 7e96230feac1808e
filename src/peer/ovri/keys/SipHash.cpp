/*
 * Computes a 64-bit SipHash value over the bytes that the add calls append to one stream. Nothing
 * is mixed until finish(), which starts from a fresh State, so it can be called again or between
 * further adds. The order of the adds is part of the result.
 */
#include "SipHash.h"

#include <bit>

namespace nemba::ovri {

namespace {

struct State
{
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

} // namespace

SipHasher &SipHasher::addSized(const QByteArray &bytes)
{
    // With the count in front, adding "ab" then "c" gives another stream than "a" then "bc".
    addUInt64(std::uint64_t(bytes.size()));
    m_stream += bytes;
    return *this;
}

SipHasher &SipHasher::addByte(std::uint8_t byte)
{
    m_stream += char(byte);
    return *this;
}

SipHasher &SipHasher::addUInt64(std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        m_stream += char((value >> (8 * i)) & 0xFF);
    return *this;
}

std::uint64_t SipHasher::finish() const
{
    State state;
    const auto *data = reinterpret_cast<const std::uint8_t *>(m_stream.constData());
    const qsizetype length = m_stream.size();
    const qsizetype whole = length - length % 8;
    for (qsizetype i = 0; i < whole; i += 8) {
        std::uint64_t word = 0;
        for (int b = 0; b < 8; ++b)
            word |= std::uint64_t(data[i + b]) << (8 * b);
        state.compress(word);
    }
    // The low byte of the length takes the top byte, and the up to seven left-over bytes fill the
    // rest from the bottom: a 10-byte stream puts 0x0A on top and bytes 8 and 9 lowest.
    std::uint64_t last = std::uint64_t(length & 0xFF) << 56;
    for (qsizetype b = 0; whole + b < length; ++b)
        last |= std::uint64_t(data[whole + b]) << (8 * b);
    state.compress(last);
    state.v2 ^= 0xFF;
    state.round();
    state.round();
    state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace nemba::ovri
