/*
 * Converts response items to and from JSON and reads two things out of their open fields: the
 * output text and an interaction. Only id, type and status are checked when an item is parsed. The
 * contents of the other keys are looked at when outputText() or interaction() is called, so an
 * item with odd contents still loads.
 */
#include "ResponseItem.h"

namespace nemba {

namespace {

const QString kID = QStringLiteral("id");
const QString kItemType = QStringLiteral("type");
const QString kStatus = QStringLiteral("status");

} // namespace

QString ResponseItem::outputText() const
{
    const auto content = fields.value(QStringLiteral("content")).arrayValue();
    if (!content)
        return {};
    QString text;
    for (const JSONValue &part : *content) {
        const auto members = part.objectValue();
        // A part that is no object, or whose type is missing or different, is passed over without
        // ending the loop.
        if (!members || members->value(kItemType).stringValue() != QStringLiteral("output_text"))
            continue;
        // Joined without a separator: parts "Hel" and "lo" give "Hello".
        if (const auto partText = members->value(QStringLiteral("text")).stringValue())
            text += *partText;
    }
    return text;
}

QString ResponseItem::interactionItemType(const BackendInteractionKind &kind)
{
    return kind.isApproval() ? approvalRequestType : elicitationRequestType;
}

std::optional<BackendInteraction> ResponseItem::interaction() const
{
    const auto it = fields.constFind(QStringLiteral("interaction"));
    if (it == fields.constEnd())
        return std::nullopt;
    try {
        // Decoded anew on each call. Only a NembaError becomes an empty result; other exceptions
        // pass through.
        return decoded<BackendInteraction>(it.value());
    } catch (const NembaError &) {
        // The caller decides what an item without a readable interaction means.
        return std::nullopt;
    }
}

QJsonObject ResponseItem::toJson() const
{
    QJsonObject object = response_fields::written(fields);
    // Set after the fields, so the three members win over entries of the same keys.
    object.insert(kID, id);
    object.insert(kItemType, type);
    object.insert(kStatus, status);
    return object;
}

ResponseItem ResponseItem::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    const QJsonObject &raw = object.raw();
    // Checked before the reads below, because toString() would quietly turn a non-string into an
    // empty string.
    if (!raw.value(kID).isString() || !raw.value(kItemType).isString() || !raw.value(kStatus).isString())
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Response item is incomplete."));
    return {raw.value(kID).toString(), raw.value(kItemType).toString(), raw.value(kStatus).toString(),
            response_fields::gathered(object, {kID, kItemType, kStatus})};
}

} // namespace nemba
