#pragma once

#include "BackendAttachment.h"

#include <QString>

#include <optional>

namespace nemba {

// The largest attachment on a route that stages files, and the largest remote
// download: 100 MB of 1,048,576 bytes.
inline constexpr qint64 attachmentSizeLimit = 104'857'600;

// An "image/" type other than SVG, compared lower-cased: such files can always
// travel inline; every other file needs a route that carries files.
[[nodiscard]] bool isRasterImage(const QString &mimeType);

// Why a picked file may not be sent to a bot, or none when it may. `canStage`
// says whether the route to the bot carries staged files; `byteCount` is none
// when the size could not be read.
[[nodiscard]] std::optional<QString> attachmentRefusal(const QString &mimeType, bool canStage,
                                                       std::optional<qint64> byteCount);

// The attachment handed to an agent that reads files at `path`: a raster
// image keeps its bytes alongside the path, every other file travels by path only.
[[nodiscard]] BackendAttachment stagedAttachment(const BackendAttachment &attachment, const QString &path);

} // namespace nemba
