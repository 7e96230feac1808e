#pragma once

#include "records/JSONValue.h"
#include "records/OpenResponse.h"
#include "records/ResponseItem.h"

#include "BackendFile.h"
#include "BackendSubagent.h"
#include "BackendToolEvent.h"

#include <QString>

#include <optional>

// How the back end reads the output items of a response. Values of an
// unexpected JSON type count as absent; none of these fail.
namespace nemba {

// The file a "nemba:file" item describes: deferred behind its "file_id", named
// by its "source_id" when it has one. None without a string "file_id".
[[nodiscard]] std::optional<BackendFile> backendFile(const ResponseItem &item);

// The tool event of a "nemba:agent_tool_call" item.
[[nodiscard]] BackendToolEvent toolEvent(const ResponseItem &item);

// One element of a tool item's "subagents"; none unless it is an object with a
// string "id".
[[nodiscard]] std::optional<BackendSubagent> subagentFromJSON(const JSONValue &value);

// The output text of the response's assistant messages, joined.
[[nodiscard]] QString assistantText(const OpenResponse &response);

} // namespace nemba
