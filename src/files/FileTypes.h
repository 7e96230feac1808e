#pragma once

#include <QString>

namespace nemba {

// The extension (without the dot) of every file the application writes: the
// lower-cased MIME type looked up exactly, parameters not stripped; "bin" for
// any type not in the table.
[[nodiscard]] QString fileExtensionForMimeType(const QString &mimeType);

// The MIME type of a file-name extension (without the dot) from the system's
// type registry; "application/octet-stream" when it knows none.
[[nodiscard]] QString mimeTypeForFileExtension(const QString &extension);

} // namespace nemba
