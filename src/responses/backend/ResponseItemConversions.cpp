/*
 * Translates raw response items into the back end's files, tool events and subagents, and gathers
 * the assistant's text from a whole response. Optional fields are read through one helper that
 * gives none for an unusable value, and each conversion then picks its own fallback. Only a
 * missing id makes a file or a subagent come out as none; a tool event is always built. No state
 * is kept between calls.
 */
#include "ResponseItemConversions.h"

#include "BackendFileHandle.h"
#include "ToolText.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

namespace nemba {

namespace {

constexpr qsizetype previewLimit = 240;

std::optional<QString> stringField(const ResponseFields &fields, const QString &key)
{
    const auto it = fields.constFind(key);
    return it == fields.constEnd() ? std::nullopt : it.value().stringValue();
}

// Tries three sources in turn: the preview sent with the item, a summary of the arguments cut to
// previewLimit, and last the arguments themselves, which are not shortened here. A blank preview
// counts as missing.
QString previewText(const std::optional<QString> &preview, const QString &arguments)
{
    if (preview && !isBlank(*preview))
        return *preview;
    if (const auto summary = toolArgumentSummary(QJsonValue(arguments), true))
        return previewLine(*summary, previewLimit);
    return arguments;
}

// Every status other than these two, an empty or unknown one included, counts as still working.
BackendToolStatus toolStatus(const QString &status)
{
    if (status == QLatin1String("completed"))
        return BackendToolStatus::complete;
    if (status == QLatin1String("failed"))
        return BackendToolStatus::failed;
    return BackendToolStatus::working;
}

} // namespace

std::optional<BackendFile> backendFile(const ResponseItem &item)
{
    const auto fileID = stringField(item.fields, QStringLiteral("file_id"));
    if (!fileID)
        return std::nullopt;
    BackendFile file;
    file.mimeType = stringField(item.fields, QStringLiteral("mime_type")).value_or(QStringLiteral("application/octet-stream"));
    // The check is case-sensitive and runs after the fallback type is set, so "image/png" is an
    // image and an item without a type is a plain file.
    file.kind = file.mimeType.startsWith(QLatin1String("image/")) ? BackendFile::Kind::image : BackendFile::Kind::file;
    // The id identifies the file, while the handle below is what loads it: with file_id "f1" and
    // source_id "s1" the file is "s1" but is fetched through "f1". Two items that share a
    // source_id therefore count as the same file when history attaches them.
    file.id = stringField(item.fields, QStringLiteral("source_id")).value_or(*fileID);
    file.content = BackendFileContent::deferred(BackendFileHandle{*fileID});
    file.name = stringField(item.fields, QStringLiteral("filename"));
    return file;
}

BackendToolEvent toolEvent(const ResponseItem &item)
{
    const auto &fields = item.fields;
    const BackendToolStatus status = toolStatus(item.status);
    const QString arguments = stringField(fields, QStringLiteral("arguments")).value_or(QString());
    const auto output = stringField(fields, QStringLiteral("output"));
    const auto error = stringField(fields, QStringLiteral("error"));
    // Both texts may be present, and the status decides which wins. With output "partial" and
    // error "timeout", a failed tool shows "timeout" and any other shows "partial". A present but
    // empty string still wins, since only an absent one falls through.
    const QString result = status == BackendToolStatus::failed ? error.value_or(output.value_or(QString()))
                                                               : output.value_or(error.value_or(QString()));
    QList<BackendSubagent> subagents;
    if (const auto it = fields.constFind(QStringLiteral("subagents")); it != fields.constEnd()) {
        if (const auto elements = it.value().arrayValue()) {
            for (const JSONValue &element : *elements) {
                // Elements that give no subagent are left out, and the rest keep their order.
                if (auto subagent = subagentFromJSON(element))
                    subagents.append(std::move(*subagent));
            }
        }
    }
    return BackendToolEvent(item.id, stringField(fields, QStringLiteral("name")).value_or(QStringLiteral("Tool")),
                            previewText(stringField(fields, QStringLiteral("preview")), arguments), arguments, result,
                            status, std::move(subagents));
}

std::optional<BackendSubagent> subagentFromJSON(const JSONValue &value)
{
    const auto members = value.objectValue();
    if (!members)
        return std::nullopt;
    const auto id = stringField(*members, QStringLiteral("id"));
    if (!id)
        return std::nullopt;
    const auto rawStatus = stringField(*members, QStringLiteral("status"));
    // A missing status and one that fromRaw does not know both end as completed below; an index
    // that is no integer becomes 0.
    const auto status = rawStatus ? fromRaw<BackendSubagent::Status>(*rawStatus) : std::nullopt;
    const auto index = members->value(QStringLiteral("index")).intValue();
    // The constructor keeps title and detail to one line of at most 240 characters.
    return BackendSubagent(*id, stringField(*members, QStringLiteral("title")).value_or(QString()),
                           stringField(*members, QStringLiteral("agent")).value_or(QString()),
                           stringField(*members, QStringLiteral("detail")).value_or(QString()),
                           status.value_or(BackendSubagent::Status::completed), index.value_or(0));
}

// Follows the order of the output and puts nothing between messages; tool items, files and
// messages of other roles add no text.
QString assistantText(const OpenResponse &response)
{
    QString text;
    for (const ResponseItem &item : response.output) {
        if (item.type == QLatin1String("message")
            && stringField(item.fields, QStringLiteral("role")) == QLatin1String("assistant"))
            text += item.outputText();
    }
    return text;
}

} // namespace nemba
