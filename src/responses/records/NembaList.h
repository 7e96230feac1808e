/*
 * Defines the page envelope shared by listed collections, generic over the element type, and its
 * JSON form. Reading and writing go through the list support of the JSON helpers, so T must be a
 * type those helpers can convert.
 */
#pragma once

#include "foundation/data/Json.h"

#include <QList>
#include <QString>

namespace nemba {

// One page of a listed collection. Every key is required, reading and writing.
template<typename T>
struct NembaList
{
    // Nobody checks it.
    QString object;
    QList<T> data;
    qint64 limit = 0;
    qint64 offset = 0;
    bool hasMore = false;

    [[nodiscard]] QJsonObject toJson() const
    {
        return JsonWriter()
            .set(QStringLiteral("object"), object)
            .set(QStringLiteral("data"), data)
            .set(QStringLiteral("limit"), limit)
            .set(QStringLiteral("offset"), offset)
            .set(QStringLiteral("has_more"), hasMore)
            .object();
    }

    [[nodiscard]] static NembaList fromJson(const JsonNode &node)
    {
        const JsonObject object = node.object();
        // The values fill the members by position, in declaration order. "limit" and "offset" have
        // the same type, so swapping them would still compile.
        return {object.required<QString>(QStringLiteral("object")), object.required<QList<T>>(QStringLiteral("data")),
                object.required<qint64>(QStringLiteral("limit")), object.required<qint64>(QStringLiteral("offset")),
                object.required<bool>(QStringLiteral("has_more"))};
    }

    friend bool operator==(const NembaList &, const NembaList &) = default;
};

} // namespace nemba
