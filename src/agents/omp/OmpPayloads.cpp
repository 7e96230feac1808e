/*
 * Builds the JSON side of a request to omp. Each toJson() yields just the members of its own
 * command, and encodeOmpRequest sets the envelope beside them and ends the line.
 */
#include "OmpPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nemba {

namespace {
const QString kId = QStringLiteral("id");
const QString kType = QStringLiteral("type");
} // namespace

QJsonObject OmpImageContent::toJson() const
{
    return JsonWriter().setRaw(kType, QStringLiteral("image")).set(QStringLiteral("data"), data)
        .set(QStringLiteral("mimeType"), mimeType).object();
}

QJsonObject OmpPromptPayload::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("message"), message);
    if (!images.isEmpty()) {
        QJsonArray list;
        for (const OmpImageContent &image : images)
            list.append(image.toJson());
        writer.setRaw(QStringLiteral("images"), list);
    }
    return writer.object();
}

QJsonObject OmpSwitchSessionPayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("sessionPath"), sessionPath).object();
}

QJsonObject OmpSetSessionNamePayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("name"), name).object();
}

QJsonObject OmpSetModelPayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("provider"), provider).set(QStringLiteral("modelId"), modelId).object();
}

QJsonObject OmpSetThinkingLevelPayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("level"), level).object();
}

QJsonObject OmpSubagentSubscriptionPayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("level"), level).object();
}

QJsonObject OmpNegotiateProtocolPayload::toJson() const
{
    return JsonWriter().set(QStringLiteral("protocolVersion"), protocolVersion).object();
}

QByteArray encodeOmpRequest(const QString &id, const QString &type, const QJsonValue &payload)
{
    // A payload that is not an object, null included, counts as having no members.
    QJsonObject line = payload.isObject() ? payload.toObject() : QJsonObject();
    // Inserted after the payload's members because insert() replaces an existing key: a payload
    // {"id": "x"} sent as req_3 still goes out with "id": "req_3".
    line.insert(kId, id);
    line.insert(kType, type);
    // Compact output has no raw line breaks and escapes those inside strings, so the appended line
    // feed is the only one and marks the end of the request.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace nemba
