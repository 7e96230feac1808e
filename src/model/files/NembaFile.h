#pragma once

#include "foundation/data/Json.h"

#include <QString>

namespace nemba {

// A file record of the application's own file API. JSON: all four keys
// required; Qt writes them in its own (sorted) order, which readers accept.
struct NembaFile
{
    QString id;
    QString name;
    QString mimeType;
    qint64 size = 0;

    // True when the MIME type begins with "image/", compared as written.
    [[nodiscard]] bool isImage() const { return mimeType.startsWith(QLatin1String("image/")); }

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaFile fromJson(const JsonNode &node);

    friend bool operator==(const NembaFile &, const NembaFile &) = default;
};

} // namespace nemba
