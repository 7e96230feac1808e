/*
 * Builds an AVI file in memory from a list of images, with no video encoder. The frames become
 * JPEGs first, because the headers need their count and largest size. Small lambdas then nest the
 * pieces from the inside out, and the frame data and its index grow in step.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

namespace nemba::test {

// A real video file made here: the frames as Motion JPEG in an AVI
// container (RIFF headers, the frames, an index), playable by common decoders.
[[nodiscard]] inline QByteArray mjpegAvi(const QList<QImage> &frames, int framesPerSecond = 10)
{
    auto u32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    auto u16 = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    // The size field leaves out the pad byte that keeps chunks at even offsets: 5 bytes of data
    // store the size 5 but take 4 + 4 + 5 + 1 = 14 bytes.
    auto chunk = [&](const char *id, const QByteArray &data) {
        QByteArray bytes = QByteArray(id, 4) + u32(quint32(data.size())) + data;
        if (data.size() % 2 != 0)
            bytes.append('\0');
        return bytes;
    };
    auto list = [&](const char *type, const QByteArray &data) { return chunk("LIST", QByteArray(type, 4) + data); };

    QList<QByteArray> jpegs;
    quint32 largest = 0;
    for (const QImage &frame : frames) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        frame.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85);
        largest = std::max(largest, quint32(jpeg.size()));
        jpegs.append(jpeg);
    }
    // The first frame sets the size for the whole video, so the others must match it; an empty
    // list gives 0 by 0.
    const quint32 width = quint32(frames.value(0).width());
    const quint32 height = quint32(frames.value(0).height());
    const quint32 count = quint32(frames.size());

    // The first field is microseconds per frame, 100000 at 10 frames a second, so framesPerSecond
    // must be above zero.
    const QByteArray mainHeader = u32(1000000 / quint32(framesPerSecond)) + u32(largest * quint32(framesPerSecond)) + u32(0)
                                  + u32(0x10) /* has index */ + u32(count) + u32(0) + u32(1) + u32(largest) + u32(width)
                                  + u32(height) + QByteArray(16, '\0');
    const QByteArray streamHeader = QByteArray("vidsMJPG", 8) + u32(0) + u16(0) + u16(0) + u32(0) + u32(1)
                                    + u32(quint32(framesPerSecond)) + u32(0) + u32(count) + u32(largest)
                                    + u32(0xFFFFFFFF) + u32(0) + u16(0) + u16(0) + u16(quint16(width))
                                    + u16(quint16(height));
    const QByteArray format = u32(40) + u32(width) + u32(height) + u16(1) + u16(24) + QByteArray("MJPG", 4)
                              + u32(width * height * 3) + u32(0) + u32(0) + u32(0) + u32(0);
    const QByteArray headers = list("hdrl", chunk("avih", mainHeader) + list("strl", chunk("strh", streamHeader)
                                                                                 + chunk("strf", format)));
    QByteArray movie;
    QByteArray index;
    // The index entry is made before the frame is added, while movie.size() is still the frame's
    // start. The first offset is 4; after a JPEG of 101 bytes (110 with header and padding) the
    // next is 114.
    for (const QByteArray &jpeg : jpegs) {
        // Offsets count from the "movi" type.
        index += QByteArray("00dc", 4) + u32(0x10) + u32(quint32(movie.size() + 4)) + u32(quint32(jpeg.size()));
        movie += chunk("00dc", jpeg);
    }
    return chunk("RIFF", QByteArray("AVI ", 4) + headers + list("movi", movie) + chunk("idx1", index));
}

} // namespace nemba::test
