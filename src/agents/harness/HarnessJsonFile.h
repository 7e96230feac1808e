#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// The JSON files the bot helpers read: sorted keys, pretty printed with
// two-space indents and " : ", "/" left unescaped, written atomically.
namespace nemba::harness {

[[nodiscard]] QByteArray prettySortedJson(const QJsonValue &value);
// Writes through a temporary file that then replaces `path`; throws
// std::runtime_error with the file system's reason.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace nemba::harness
