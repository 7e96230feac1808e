/*
 * Converts between bytes and unpadded base32 by passing bits through a small integer buffer,
 * highest bits first. Encoding writes lower case and decoding takes only upper case, so text from
 * encodeLower must go through asciiUpper before decodeUpper.
 */
#include "Base32.h"

namespace nemba::ovri::base32 {

namespace {

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

} // namespace

QByteArray encodeLower(const QByteArray &bytes)
{
    QByteArray text;
    // Rounds up to whole characters: 32 bytes are 256 bits and need 52.
    text.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            text += alphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    // Left-over bits are padded with zeros on the right. The byte 0xFF gives "7" for its first
    // five bits, then 111 becomes 11100, which is "4".
    if (bits > 0)
        text += alphabet[(buffer << (5 - bits)) & 0x1F];
    return text;
}

std::optional<QByteArray> decodeUpper(QByteArrayView text, QString *error)
{
    const auto fail = [error](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // A last group of 1, 3 or 6 characters holds no whole byte.
    const qsizetype rest = text.size() % 8;
    if (rest == 1 || rest == 3 || rest == 6)
        return fail(QStringLiteral("invalid base32 length %1").arg(text.size()));
    QByteArray bytes;
    bytes.reserve(text.size() * 5 / 8);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int value = valueOf(text[i]);
        if (value < 0)
            return fail(QStringLiteral("invalid base32 symbol at offset %1").arg(i));
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            bytes += char((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
        // Keeps only the bits not yet written out, so after the loop the buffer holds just the
        // padding. "74" decodes to 0xFF with nothing left, while "75" leaves 1 and fails below.
        buffer &= (1u << bits) - 1;
    }
    if (buffer != 0)
        return fail(QStringLiteral("non-zero trailing bits in base32"));
    return bytes;
}

QByteArray asciiUpper(QByteArrayView text)
{
    QByteArray upper(text.data(), text.size());
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return upper;
}

} // namespace nemba::ovri::base32
