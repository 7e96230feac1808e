/*
 * Builds the input items of a request and converts them to and from JSON. An item is a type plus a
 * map of all its other keys, so item kinds unknown here survive a round trip. A user message is
 * put together as a list of content parts: text first, then uploaded files by id, then inline
 * files.
 */
#include "ResponseInputItem.h"

namespace nemba {

namespace {

const QString kType = QStringLiteral("type");

} // namespace

ResponseInputItem ResponseInputItem::userMessage(const QString &text, const QStringList &fileIDs,
                                                 const QList<InlineInputFile> &inlineFiles)
{
    QList<JSONValue> content;
    // Only the empty string is skipped; a text of spaces still becomes a part. With no text and no
    // files the message goes out with an empty content list.
    if (!text.isEmpty()) {
        content.append(JSONValue::object(
            {{kType, JSONValue::string(QStringLiteral("input_text"))}, {QStringLiteral("text"), JSONValue::string(text)}}));
    }
    for (const QString &fileID : fileIDs) {
        content.append(JSONValue::object({{kType, JSONValue::string(QStringLiteral("input_file"))},
                                          {QStringLiteral("file_id"), JSONValue::string(fileID)}}));
    }
    for (const InlineInputFile &file : inlineFiles) {
        // The fallback is settled before the image test below, so a file without a type goes out
        // as "input_file".
        const QString mimeType = file.mimeType.isEmpty() ? QStringLiteral("application/octet-stream") : file.mimeType;
        // For example, type "text/plain" with the two bytes "Hi" gives
        // "data:text/plain;base64,SGk=".
        const QString dataURL = QStringLiteral("data:") + mimeType + QStringLiteral(";base64,")
            + QString::fromLatin1(file.data.toBase64());
        if (mimeType.startsWith(QLatin1String("image/"))) {
            content.append(JSONValue::object({{kType, JSONValue::string(QStringLiteral("input_image"))},
                                              {QStringLiteral("image_url"), JSONValue::string(dataURL)},
                                              {QStringLiteral("detail"), JSONValue::string(QStringLiteral("auto"))}}));
        } else {
            content.append(JSONValue::object({{kType, JSONValue::string(QStringLiteral("input_file"))},
                                              {QStringLiteral("filename"), JSONValue::string(file.name)},
                                              {QStringLiteral("file_data"), JSONValue::string(dataURL)}}));
        }
    }
    return {QStringLiteral("message"),
            {{QStringLiteral("role"), JSONValue::string(QStringLiteral("user"))},
             {QStringLiteral("content"), JSONValue::array(content)}}};
}

QJsonObject ResponseInputItem::toJson() const
{
    // The fields go in first, so a stray "type" entry among them is overwritten by the member.
    QJsonObject object = response_fields::written(fields);
    object.insert(kType, type);
    return object;
}

ResponseInputItem ResponseInputItem::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // A missing key reads as an undefined value, so the one string test rejects missing, null and
    // non-string types alike.
    const QJsonValue type = object.raw().value(kType);
    if (!type.isString())
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Input item has no type."));
    return {type.toString(), response_fields::gathered(object, {kType})};
}

} // namespace nemba
