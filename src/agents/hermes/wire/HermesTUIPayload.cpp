/*
 * Small readers for event payloads that turn malformed or mistyped JSON into an empty object or an
 * absent value, so callers need no error handling of their own.
 */
#include "HermesTUIPayload.h"

#include "foundation/data/Json.h"
#include "foundation/text/Text.h"

#include <QJsonDocument>

namespace nemba {

QJsonObject hermesPayloadObject(const QByteArray &payload)
{
    // A failed parse gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(payload).object();
}

std::optional<QString> hermesString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> hermesNonBlankString(const QJsonObject &object, const char *key)
{
    return nonBlankMember(object, QLatin1StringView(key));
}

} // namespace nemba
