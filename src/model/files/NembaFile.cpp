/*
 * Converts file records to and from JSON, with the same four keys in both directions.
 */
#include "NembaFile.h"

namespace nemba {

QJsonObject NembaFile::toJson() const
{
    return JsonWriter().set(QStringLiteral("id"), id).set(QStringLiteral("name"), name)
        .set(QStringLiteral("size"), size).set(QStringLiteral("mime_type"), mimeType).object();
}

NembaFile NembaFile::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The values fill the struct by position, so they follow its member order, with the MIME type
    // before the size.
    return {object.required<QString>(QStringLiteral("id")), object.required<QString>(QStringLiteral("name")),
            object.required<QString>(QStringLiteral("mime_type")), object.required<qint64>(QStringLiteral("size"))};
}

} // namespace nemba
