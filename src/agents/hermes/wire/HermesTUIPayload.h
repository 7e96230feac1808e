#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace nemba {

// An event payload as an object; not JSON, or not an object, reads as empty.
[[nodiscard]] QJsonObject hermesPayloadObject(const QByteArray &payload);

// A member that is a JSON string; other types count as absent.
[[nodiscard]] std::optional<QString> hermesString(const QJsonObject &object, const char *key);
// A member that is a JSON string holding something other than white space.
[[nodiscard]] std::optional<QString> hermesNonBlankString(const QJsonObject &object, const char *key);

} // namespace nemba
