#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace nemba::test {

// `image` encoded in `format` ("png", "jpeg", ...).
[[nodiscard]] QByteArray encodedImage(const QImage &image, const char *format);
// Left half red, right half blue, so a rotation shows.
[[nodiscard]] QImage twoColourImage(int width, int height);
// A PNG with transparent corners and an opaque centre.
[[nodiscard]] QByteArray transparentPNG(int width, int height);
// A JPEG stored `width` by `height` that asks viewers to turn it a quarter (EXIF orientation 6).
[[nodiscard]] QByteArray rotatedJPEG(int width, int height);
// A PNG of about 110 KB that claims 30000 by 30000 pixels.
[[nodiscard]] QByteArray decompressionBombPNG();

// Writes `bytes` to `path` (folders made); fails the test on error.
void writeTestFile(const QString &path, const QByteArray &bytes);

} // namespace nemba::test
