/*
 * Decodes Base64 in one pass for UTF-16 and byte texts alike, through a table built at compile
 * time. Whitespace, a misplaced "=" or a length that is no multiple of four gives no result, while
 * an empty text gives empty bytes.
 */
#include "Base64.h"

#include <array>
#include <cstdint>

namespace nemba {

namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 128> makeDecodingTable()
{
    std::array<std::uint8_t, 128> table{};
    for (auto &entry : table)
        entry = kInvalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i)
        table[std::size_t(alphabet[i])] = i;
    return table;
}

constexpr auto kDecodingTable = makeDecodingTable();

template<typename Char>
std::optional<QByteArray> decode(const Char *text, qsizetype size)
{
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == Char('=')) {
        padding = 1;
        if (text[size - 2] == Char('='))
            padding = 2;
    }
    // Four characters make three bytes, less one per "=": "TWE=" gives 4 / 4 * 3 - 1 = 2.
    QByteArray bytes(size / 4 * 3 - padding, Qt::Uninitialized);
    char *out = bytes.data();
    const qsizetype end = size - padding;
    std::uint32_t group = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const auto c = std::uint32_t(text[i]);
        // The range check comes first, as the table covers ASCII only and a UTF-16 unit can be far
        // larger.
        const std::uint8_t value = c < 128 ? kDecodingTable[c] : kInvalid;
        if (value == kInvalid)
            return std::nullopt;
        group = (group << 6) | value;
        if (i % 4 == 3) {
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
            *out++ = char(group);
            group = 0;
        }
    }
    // The last group, short by its padding.
    if (padding == 1) {
        // Three characters hold 18 bits; the shift lines them up as in a full group of 24. "TWE="
        // has the values 19, 22 and 4, so the group becomes 0x4D6100 and its top two bytes are
        // "Ma".
        group <<= 6;
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
    } else if (padding == 2) {
        group <<= 12;
        *out++ = char(group >> 16);
    }
    return bytes;
}

} // namespace

std::optional<QByteArray> strictBase64Decoded(QStringView text)
{
    return decode(text.utf16(), text.size());
}

std::optional<QByteArray> strictBase64Decoded(QByteArrayView text)
{
    return decode(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

} // namespace nemba
