#pragma once

#include "BackendModelCall.h"
#include "BackendSessionConfiguration.h"
#include "BackendSubagent.h"
#include "BackendTokenUsage.h"
#include "BackendToolEvent.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Reading omp's turn events into the shared update records. Lenient: a member
// of another JSON type counts as missing.

namespace nemba {

// A tool call from a "tool_execution_*" event's members; none without a
// non-blank "toolCallId". `subagents` are those already known for the call.
[[nodiscard]] std::optional<BackendToolEvent> ompToolEvent(const QJsonObject &event, BackendToolStatus status,
                                                           QList<BackendSubagent> subagents);

// A tool's result as text: a string as it is, the text parts of a "content"
// list, else the value's JSON pretty-printed with sorted keys; empty otherwise.
[[nodiscard]] QString ompToolText(const QJsonValue &value);

// The sub-agent a "subagent_progress" (`progress` true) or "subagent_lifecycle"
// event's "payload" describes; none without a non-blank id.
[[nodiscard]] std::optional<BackendSubagent> ompSubagent(const QJsonObject &payload, bool progress);

// Takes `incoming` into `subagents`: a known id is replaced, keeping its old
// title and detail where the new ones are blank; the list stays sorted by
// index, then id.
void mergeOmpSubagent(const BackendSubagent &incoming, QList<BackendSubagent> &subagents);

// The usage of an assistant message's "usage" object; none when it is all zero.
[[nodiscard]] std::optional<BackendTokenUsage> ompTokenUsage(const QJsonValue &usage);

// The model and reasoning level a "config_update" event reports; none when it
// names neither.
[[nodiscard]] std::optional<BackendSessionConfiguration> ompSessionConfiguration(const QJsonObject &event);

// The last assistant message's text in an "agent_end" event's "messages".
[[nodiscard]] std::optional<QString> ompFinalAnswer(const QJsonValue &messages);

} // namespace nemba
