/*
 * Turns messages, tool calls and shared files into response items. Each builder fills the common
 * id, type and status, then puts the rest into the item's fields as JSON values. Messages and
 * files are written as completed from the start; only a tool call takes its status from its event,
 * through toolStatus.
 */
#include "OutputItems.h"

#include "foundation/text/Text.h"

namespace nemba::output_items {

namespace {

JSONValue text(const QString &value)
{
    return JSONValue::string(value);
}

// The subagent's status goes out as its own raw value and does not pass through toolStatus, so its
// words can differ from those of the item around it. The index is converted to double for the JSON
// number.
JSONValue subagentValue(const BackendSubagent &subagent)
{
    return JSONValue::object({
        {QStringLiteral("id"), text(subagent.id)},
        {QStringLiteral("title"), text(subagent.title)},
        {QStringLiteral("agent"), text(subagent.agent)},
        {QStringLiteral("detail"), text(subagent.detail)},
        {QStringLiteral("status"), text(rawValue(subagent.status))},
        {QStringLiteral("index"), JSONValue::number(double(subagent.index))},
    });
}

} // namespace

ResponseItem message(const QString &id, const QString &role, const QString &content)
{
    // The comparison is case-sensitive: "assistant" gives "output_text", while "user" and even
    // "Assistant" give "input_text".
    const QString partType = role == QLatin1String("assistant") ? QStringLiteral("output_text")
                                                                : QStringLiteral("input_text");
    ResponseItem item;
    item.id = id;
    item.type = QStringLiteral("message");
    item.status = QStringLiteral("completed");
    item.fields.insert(QStringLiteral("role"), text(role));
    item.fields.insert(QStringLiteral("content"),
                       JSONValue::array({JSONValue::object({{QStringLiteral("type"), text(partType)},
                                                            {QStringLiteral("text"), text(content)}})}));
    return item;
}

QString toolStatus(BackendToolStatus status)
{
    // Without a default case, the compiler can warn when a new status is not handled here. Such a
    // value would leave the switch and be reported as "completed", just as complete is.
    switch (status) {
    case BackendToolStatus::failed:
        return QStringLiteral("failed");
    case BackendToolStatus::working:
    case BackendToolStatus::thinking:
        return QStringLiteral("in_progress");
    case BackendToolStatus::complete:
        break;
    }
    return QStringLiteral("completed");
}

ResponseItem tool(const BackendToolEvent &event)
{
    ResponseItem item;
    item.id = event.id;
    item.type = QStringLiteral("nemba:agent_tool_call");
    item.status = toolStatus(event.status);
    item.fields.insert(QStringLiteral("name"), text(event.name));
    item.fields.insert(QStringLiteral("arguments"), text(event.details));
    if (!isBlank(event.preview))
        item.fields.insert(QStringLiteral("preview"), text(event.preview));
    if (!isBlank(event.output)) {
        // A failed call with the output "exit 1" carries "error": "exit 1" and no "output" field;
        // a failed call with blank output carries neither, so the status alone tells of the
        // failure.
        const QString key = event.status == BackendToolStatus::failed ? QStringLiteral("error") : QStringLiteral("output");
        item.fields.insert(key, text(event.output));
    }
    if (!event.subagents.isEmpty()) {
        QList<JSONValue> subagents;
        subagents.reserve(event.subagents.size());
        for (const BackendSubagent &subagent : event.subagents)
            subagents.append(subagentValue(subagent));
        item.fields.insert(QStringLiteral("subagents"), JSONValue::array(subagents));
    }
    return item;
}

ResponseItem file(const NembaFile &file)
{
    ResponseItem item;
    // The prefix sets the item's id apart from the file's: a file "f1" becomes item "item_f1",
    // while "file_id" and "source_id" both stay "f1".
    item.id = QStringLiteral("item_") + file.id;
    item.type = QStringLiteral("nemba:file");
    item.status = QStringLiteral("completed");
    item.fields.insert(QStringLiteral("file_id"), text(file.id));
    item.fields.insert(QStringLiteral("filename"), text(file.name));
    item.fields.insert(QStringLiteral("mime_type"), text(file.mimeType));
    item.fields.insert(QStringLiteral("source_id"), text(file.id));
    return item;
}

} // namespace nemba::output_items
