/*
 * Converts streamed events to and from JSON. One struct serves all event types: whichever of the
 * optional members an event carries are filled, and unknown keys are kept in `fields`. Reading and
 * writing share the key constants below, and a new modelled key needs a constant, a member, a
 * write, a read and an entry in the list given to gathered().
 */
#include "ResponseStreamEvent.h"

namespace nemba {

namespace {

const QString kEventType = QStringLiteral("type");
const QString kSequenceNumber = QStringLiteral("sequence_number");
const QString kResponse = QStringLiteral("response");
const QString kItem = QStringLiteral("item");
const QString kItemID = QStringLiteral("item_id");
const QString kOutputIndex = QStringLiteral("output_index");
const QString kContentIndex = QStringLiteral("content_index");
const QString kDelta = QStringLiteral("delta");
const QString kText = QStringLiteral("text");
const QString kError = QStringLiteral("error");

// Integers travel as the number of a JSON value, exact up to 2^53.
QJsonValue asNumber(qint64 value)
{
    // Beyond that limit neighbours merge: 9007199254740993 would go out as 9007199254740992.
    return JSONValue::number(double(value)).toJson();
}

} // namespace

QJsonObject ResponseStreamEvent::toJson() const
{
    // The open fields form the base and have to come first; the inserts below replace entries of
    // the same key.
    QJsonObject object = response_fields::written(fields);
    object.insert(kEventType, type);
    // Each absent member is skipped rather than written as null, here and in the checks that
    // follow.
    if (sequenceNumber)
        object.insert(kSequenceNumber, asNumber(*sequenceNumber));
    if (response)
        object.insert(kResponse, jsonValue(*response).toJson());
    if (item)
        object.insert(kItem, jsonValue(*item).toJson());
    if (itemID)
        object.insert(kItemID, *itemID);
    if (outputIndex)
        object.insert(kOutputIndex, asNumber(*outputIndex));
    if (contentIndex)
        object.insert(kContentIndex, asNumber(*contentIndex));
    if (delta)
        object.insert(kDelta, *delta);
    if (text)
        object.insert(kText, *text);
    if (error)
        object.insert(kError, jsonValue(*error).toJson());
    return object;
}

ResponseStreamEvent ResponseStreamEvent::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Filled by position in the struct's order. The neighbours outputIndex and contentIndex, and
    // likewise delta and text, share a type, so swapping them would compile. The key list at the
    // end must name every key read above it: a key left out would sit in both its member and
    // `fields`, and would still be written after the member was cleared.
    return {object.required<QString>(kEventType),
            object.optional<qint64>(kSequenceNumber),
            object.optional<OpenResponse>(kResponse),
            object.optional<ResponseItem>(kItem),
            object.optional<QString>(kItemID),
            object.optional<qint64>(kOutputIndex),
            object.optional<qint64>(kContentIndex),
            object.optional<QString>(kDelta),
            object.optional<QString>(kText),
            object.optional<ResponseError>(kError),
            response_fields::gathered(object, {kEventType, kSequenceNumber, kResponse, kItem, kItemID, kOutputIndex,
                                               kContentIndex, kDelta, kText, kError})};
}

} // namespace nemba
