#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace nemba::fuzz {

// The fuzzer's bytes as a Qt view, without a copy.
inline QByteArrayView inputBytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Splits `bytes` into the chunks a socket might have handed over: the first
// byte chooses the chunk lengths (1 to 16 from its low nibble, growing by the
// high nibble), the rest are the stream. Nothing is lost or reordered.
struct FuzzChunks
{
    QByteArrayView stream;
    QList<QByteArrayView> chunks;

    explicit FuzzChunks(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return;
        const int shape = quint8(bytes.front());
        stream = bytes.sliced(1);
        qsizetype length = (shape & 0x0f) + 1;
        const qsizetype growth = shape >> 4;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype take = std::min(length, stream.size() - at);
            chunks.append(stream.sliced(at, take));
            at += take;
            length += growth;
        }
    }
};

} // namespace nemba::fuzz
