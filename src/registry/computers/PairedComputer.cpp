#include "PairedComputer.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kIDKey = QStringLiteral("id");
const QString kNameKey = QStringLiteral("name");
const QString kTicketKey = QStringLiteral("ticket");
const QString kLegacySecretKey = QStringLiteral("secret");
const QString kDeviceTokenKey = QStringLiteral("lastRegisteredDeviceToken");

} // namespace

QJsonObject PairedComputer::toJson() const
{
    return JsonWriter()
        .set(kIDKey, id)
        .set(kNameKey, name)
        .set(kTicketKey, ticket)
        .setOptional(kDeviceTokenKey, lastRegisteredDeviceToken)
        .object();
}

PairedComputer PairedComputer::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    PairedComputer computer;
    computer.id = object.required<QString>(kIDKey);
    computer.name = object.required<QString>(kNameKey);
    computer.ticket = object.required<QString>(kTicketKey);
    computer.secret = object.optional<QByteArray>(kLegacySecretKey).value_or(QByteArray());
    computer.lastRegisteredDeviceToken = object.optional<QByteArray>(kDeviceTokenKey);
    return computer;
}

bool operator==(const PairedComputer &a, const PairedComputer &b)
{
    return a.id == b.id && canonicallyEqual(a.name, b.name) && a.ticket == b.ticket && a.secret == b.secret
        && a.lastRegisteredDeviceToken == b.lastRegisteredDeviceToken;
}

} // namespace nemba
