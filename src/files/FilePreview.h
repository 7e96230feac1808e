#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// The MIME type of every image preview.
inline const QString previewMimeType = QStringLiteral("image/jpeg");

// A JPEG preview of an image: at most 1024 pixels on the longer side, never
// scaled up, orientation applied, transparency drawn on white, quality 82. A
// JPEG that is small enough and decodes is returned as it is. None for bytes
// that are no image or cannot be encoded. Decodes images: keep it off the UI thread.
[[nodiscard]] std::optional<QByteArray> makePreviewJPEG(const QByteArray &imageBytes);

} // namespace nemba
