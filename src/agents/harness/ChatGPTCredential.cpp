#include "ChatGPTCredential.h"

namespace nemba {

bool ChatGPTCredential::isValid() const
{
    return type == QLatin1String("oauth") && !access.isEmpty() && !refresh.isEmpty() && !accountId.isEmpty();
}

QJsonObject ChatGPTCredential::toJson() const
{
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("access"), access},
                       {QStringLiteral("refresh"), refresh},
                       {QStringLiteral("expires"), expires},
                       {QStringLiteral("accountId"), accountId}};
}

std::optional<ChatGPTCredential> ChatGPTCredential::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    for (const char *key : {"type", "access", "refresh", "accountId"}) {
        if (!object.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    if (!object.value(QLatin1String("expires")).isDouble())
        return std::nullopt;
    return ChatGPTCredential{object.value(QLatin1String("type")).toString(),
                             object.value(QLatin1String("access")).toString(),
                             object.value(QLatin1String("refresh")).toString(),
                             object.value(QLatin1String("expires")).toDouble(),
                             object.value(QLatin1String("accountId")).toString()};
}

} // namespace nemba
