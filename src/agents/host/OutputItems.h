#pragma once

#include "records/ResponseItem.h"

#include "BackendToolEvent.h"
#include "NembaFile.h"

#include <QString>

namespace nemba::output_items {

// The Responses items every client of this computer's agents reads, the phone
// apps included: their types, statuses and field names are wire format.

// A message: "role", and one content part "output_text" for the role
// "assistant" exactly, "input_text" for any other.
[[nodiscard]] ResponseItem message(const QString &id, const QString &role, const QString &text);
// A tool call: "name" and "arguments" always; "preview" and "output" (or
// "error" for a failed call) only when not blank, kept untrimmed; "subagents"
// only when there are some.
[[nodiscard]] ResponseItem tool(const BackendToolEvent &event);
// A shared file: id "item_<file id>"; the size is not part of it.
[[nodiscard]] ResponseItem file(const NembaFile &file);

// The item status of a tool status.
[[nodiscard]] QString toolStatus(BackendToolStatus status);

} // namespace nemba::output_items
