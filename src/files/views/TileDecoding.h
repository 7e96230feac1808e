#pragma once

#include "FileReference.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>

namespace nemba {

// The largest side, in device pixels, a tile of `size` points decodes at:
// the longer side at the display scale (at least 1), rounded up to 256.
[[nodiscard]] int tilePixelLimit(QSizeF size, qreal scale);

// Whether a bitmap decoded at `held` may stand for a tile that asks `limit`:
// the band [limit, 2 × limit] keeps small resizes from decoding again.
[[nodiscard]] constexpr bool keepsDecodedBitmap(int held, int limit)
{
    return limit <= held && held <= 2 * limit;
}

// An SVG document with every <image> left out whose reference is not a
// "data:" URL, so that drawing it reads nothing but these bytes. None when
// the bytes are no well-formed XML.
[[nodiscard]] std::optional<QByteArray> selfContainedSvg(const QByteArray &bytes);

struct DecodedPicture
{
    QImage image;
    // The stored picture's size, when the decoder knew it.
    std::optional<QSizeF> pixelSize;
};

// A downsampled bitmap of the image file at `path`, its longer side at most
// `pixelLimit`, orientation applied; none when it cannot be read. SVG files
// (`isSvg`) are drawn from their own bytes alone. Blocking: call it off the
// UI thread.
[[nodiscard]] std::optional<DecodedPicture> decodeTilePicture(const QString &path, bool isSvg, int pixelLimit);

// How many pictures `decodeTilePicture` has decoded since start, in all and on
// the application's main thread (which the views never decode on).
struct TileDecodeCounts
{
    int total = 0;
    int onMainThread = 0;
};
[[nodiscard]] TileDecodeCounts tileDecodeCounts();

} // namespace nemba
