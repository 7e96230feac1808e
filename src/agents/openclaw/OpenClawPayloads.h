#pragma once

#include "BackendToolEvent.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>

// Reading the free-form tool payloads of an OpenClaw agent (history messages
// and live "agent" tool events) into bounded display texts, with bulky inline
// data replaced by short markers. Pure functions, safe on any thread.

namespace nemba {

// A member that is a string; none for any other type or when absent.
[[nodiscard]] std::optional<QString> openClawString(const QJsonObject &object, const QString &key);

// The whole text, or its first 8,000 characters and "\n…(truncated)…".
[[nodiscard]] QString truncatedOpenClawText(const QString &text);

// A string as it is; any other value as pretty JSON with sorted keys.
[[nodiscard]] std::optional<QString> openClawJSONText(const QJsonValue &value);

// Any JSON text (a scalar included); none when it does not parse.
[[nodiscard]] std::optional<QJsonValue> parsedOpenClawJSON(const QString &text);

// The tool name to show: gateway prefixes dropped, "Tool" when nothing is left.
[[nodiscard]] QString cleanOpenClawToolName(const std::optional<QString> &name);

[[nodiscard]] QString lettersOnly(const QString &text);
[[nodiscard]] QString lastPathToken(const QString &text);
// "read", "read_file" or "read-file", any case.
[[nodiscard]] bool isOpenClawReadTool(const QString &name);

// The value with opaque, binary and "data:" strings replaced by markers that
// carry the replaced string's length.
[[nodiscard]] QJsonValue openClawOmittingInlineData(const QJsonValue &value, const QString &key, bool binary);

[[nodiscard]] std::optional<QString> openClawFlattenedText(const QJsonValue &value);

// (preview, details) of a tool's arguments; undefined when absent.
[[nodiscard]] std::pair<QString, QString> openClawToolArgumentTexts(const QJsonValue &arguments);

[[nodiscard]] std::optional<QString> openClawArgumentPreview(const QJsonValue &value, bool allowString);

[[nodiscard]] BackendToolEvent openClawToolResultEvent(const QJsonObject &message, const QString &messageID);
[[nodiscard]] QList<BackendToolEvent> openClawToolCallEvents(const QJsonObject &message, const QString &messageID);

// One live "agent" tool event's "data"; none for phases that describe nothing.
[[nodiscard]] std::optional<BackendToolEvent> openClawLiveToolEvent(const QJsonObject &payload, const QString &runID);

} // namespace nemba
