/*
 * Turns paired-phone records into their stored JSON and back, and picks the name to show for one.
 * A list is encoded record by record through toJson and decoded the same way through fromJson, so
 * the two methods must agree on keys, types and date coding. Each of them sets the date coding for
 * itself, which is why the list functions do not. Only the id is mandatory; the other fields may
 * be absent in either direction.
 */
#include "PairedPhone.h"

namespace nemba {

namespace {

// Treats absent, empty and whitespace-only text alike, so displayName can fall through to its next
// choice. "  Ann " gives "Ann" and "   " gives nothing. The stored field itself keeps its spaces.
std::optional<QString> pairedPhoneNonBlank(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

QString PairedPhone::displayName() const
{
    if (const auto name = pairedPhoneNonBlank(reportedName))
        return *name;
    if (const auto family = pairedPhoneNonBlank(deviceFamily))
        return *family;
    return QStringLiteral("Device");
}

QJsonObject PairedPhone::toJson() const
{
    // Must stay alive until the last date is written: the setters below convert pairedAt, lastSeen
    // and pushGrantExpiresAt while this scope is in force. One day after the reference date is
    // stored as 86400.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("reportedName"), reportedName)
        .setOptional(QStringLiteral("deviceFamily"), deviceFamily)
        .setOptional(QStringLiteral("pairedAt"), pairedAt)
        .setOptional(QStringLiteral("lastSeen"), lastSeen)
        .setOptional(QStringLiteral("enrollmentProof"), enrollmentProof)
        .setOptional(QStringLiteral("apnsDeviceToken"), apnsDeviceToken)
        .setOptional(QStringLiteral("notificationKey"), notificationKey)
        .setOptional(QStringLiteral("pushGrant"), pushGrant)
        .setOptional(QStringLiteral("pushGrantExpiresAt"), pushGrantExpiresAt)
        .setOptional(QStringLiteral("pushGrantOrigin"), pushGrantOrigin)
        .setOptional(QStringLiteral("phoneComputerID"), phoneComputerID)
        .setOptional(QStringLiteral("pushEnvironment"), pushEnvironment)
        .setOptional(QStringLiteral("pushTopic"), pushTopic);
    return writer.object();
}

PairedPhone PairedPhone::fromJson(const JsonNode &node)
{
    // The same coding as in toJson. Changing it in one place only would shift the dates of lists
    // already stored.
    const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
    const JsonObject object = node.object();
    PairedPhone phone;
    // A record without an id throws here, before the optional fields are read.
    phone.id = object.required<QByteArray>(QStringLiteral("id"));
    phone.reportedName = object.optional<QString>(QStringLiteral("reportedName"));
    phone.deviceFamily = object.optional<QString>(QStringLiteral("deviceFamily"));
    phone.pairedAt = object.optional<QDateTime>(QStringLiteral("pairedAt"));
    phone.lastSeen = object.optional<QDateTime>(QStringLiteral("lastSeen"));
    phone.enrollmentProof = object.optional<QByteArray>(QStringLiteral("enrollmentProof"));
    phone.apnsDeviceToken = object.optional<QByteArray>(QStringLiteral("apnsDeviceToken"));
    phone.notificationKey = object.optional<QByteArray>(QStringLiteral("notificationKey"));
    phone.pushGrant = object.optional<QString>(QStringLiteral("pushGrant"));
    phone.pushGrantExpiresAt = object.optional<QDateTime>(QStringLiteral("pushGrantExpiresAt"));
    phone.pushGrantOrigin = object.optional<QString>(QStringLiteral("pushGrantOrigin"));
    phone.phoneComputerID = object.optional<QString>(QStringLiteral("phoneComputerID"));
    phone.pushEnvironment = object.optional<QString>(QStringLiteral("pushEnvironment"));
    phone.pushTopic = object.optional<QString>(QStringLiteral("pushTopic"));
    return phone;
}

QByteArray encodePairedPhones(const QList<PairedPhone> &phones)
{
    QJsonArray array;
    for (const PairedPhone &phone : phones)
        array.append(phone.toJson());
    return serializeJson(array);
}

QList<PairedPhone> decodePairedPhones(const QByteArray &data)
{
    // Text that does not parse, a root that is not an array or one bad record ends the whole call
    // with an exception, so a caller never gets a shortened list. An empty array gives an empty
    // list.
    const JsonNode root(parseJson(data));
    const QJsonArray array = root.array();
    QList<PairedPhone> phones;
    phones.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        phones.append(PairedPhone::fromJson(root.element(array, i)));
    return phones;
}

} // namespace nemba
