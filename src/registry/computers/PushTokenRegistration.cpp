#include "PushTokenRegistration.h"

namespace nemba {

QJsonObject PushTokenRegistration::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("platform"), platform)
        .set(QStringLiteral("deviceToken"), deviceToken)
        .set(QStringLiteral("notificationKey"), notificationKey)
        .setOptional(QStringLiteral("computerID"), computerID)
        .setOptional(QStringLiteral("environment"), environment)
        .setOptional(QStringLiteral("topic"), topic)
        .object();
}

PushTokenRegistration PushTokenRegistration::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    PushTokenRegistration registration;
    registration.platform = object.required<PushPlatform>(QStringLiteral("platform"));
    registration.deviceToken = object.required<QByteArray>(QStringLiteral("deviceToken"));
    registration.notificationKey = object.required<QByteArray>(QStringLiteral("notificationKey"));
    registration.computerID = object.optional<QString>(QStringLiteral("computerID"));
    registration.environment = object.optional<QString>(QStringLiteral("environment"));
    registration.topic = object.optional<QString>(QStringLiteral("topic"));
    return registration;
}

} // namespace nemba
