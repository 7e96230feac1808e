/*
 * Turns the JSON of OpenClaw tool calls and results into BackendToolEvent values with bounded
 * text. History messages pass through openClawToolCallEvents and openClawToolResultEvent, live
 * payloads through openClawLiveToolEvent. All three share the same helpers: arguments become a
 * preview and details, results are flattened to plain text, and binary or opaque strings are
 * swapped for short markers. Field names are accepted in several spellings, and the order in which
 * they are tried is part of the behaviour. Nothing here keeps state between calls, so a call and
 * its result are linked by id alone.
 */
#include "OpenClawPayloads.h"

#include "OpenClawProtocol.h"

#include "ToolText.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <array>

namespace nemba {

namespace {

const QString truncationMarker = QStringLiteral("\n…(truncated)…");
constexpr qsizetype maximumCharacters = 8000;
// Applies to previews taken from an argument summary; the other kinds of preview are bounded by
// maximumCharacters.
constexpr qsizetype previewLimit = 240;

// Listed by priority and spelled the way lettersOnly returns keys: "targetUrl" and "target_url"
// both become "targeturl". An entry with a capital, digit or underscore would never match.
const std::array<QLatin1StringView, 23> preferredPreviewKeys{
    QLatin1StringView("url"),   QLatin1StringView("targeturl"), QLatin1StringView("path"),     QLatin1StringView("filepath"),
    QLatin1StringView("paths"), QLatin1StringView("query"),     QLatin1StringView("command"),  QLatin1StringView("message"),
    QLatin1StringView("prompt"), QLatin1StringView("task"),     QLatin1StringView("question"), QLatin1StringView("text"),
    QLatin1StringView("location"), QLatin1StringView("file"),   QLatin1StringView("filename"), QLatin1StringView("image"),
    QLatin1StringView("images"), QLatin1StringView("pdf"),      QLatin1StringView("pdfs"),     QLatin1StringView("video"),
    QLatin1StringView("videos"), QLatin1StringView("media"),    QLatin1StringView("selector")};

// Weaker hints, tried after the preferred keys and after everything nested under unlisted keys.
const std::array<QLatin1StringView, 8> fallbackPreviewKeys{
    QLatin1StringView("title"),     QLatin1StringView("label"),   QLatin1StringView("target"), QLatin1StringView("name"),
    QLatin1StringView("action"),    QLatin1StringView("sessionid"), QLatin1StringView("agentid"), QLatin1StringView("node")};

template<std::size_t N>
bool listed(const std::array<QLatin1StringView, N> &list, const QString &text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

}

// A missing key and a value of another type both give nullopt, so callers can chain value_or. An
// empty string is a value and stops such a chain.
std::optional<QString> openClawString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

namespace {

// Skips keys whose value is no string, so a numeric "id" does not hide a later string.
// firstPresent differs: it stops at the first key that exists, even when its value is null.
std::optional<QString> firstString(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (auto text = openClawString(object, QString::fromLatin1(key)))
            return text;
    }
    return std::nullopt;
}

// The first of `keys` present in `object`, of any JSON type.
std::optional<QJsonValue> firstPresent(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (object.contains(QString::fromLatin1(key)))
            return object.value(QString::fromLatin1(key));
    }
    return std::nullopt;
}

QString leadingWhitespaceDropped(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

// The count is that of the encoded text, not of the bytes it stands for, as in "[binary omitted:
// 5000 chars]".
QString marker(const char *label, const QString &text)
{
    return QStringLiteral("[%1 omitted: %2 chars]").arg(QLatin1String(label)).arg(characterCount(text));
}

bool isBinaryMimeType(const QString &mimeType)
{
    const QString lowered = mimeType.toLower();
    return lowered.startsWith(QLatin1String("image/")) || lowered.startsWith(QLatin1String("audio/"))
        || lowered.startsWith(QLatin1String("video/")) || lowered == QLatin1String("application/pdf");
}

// Either the type or the MIME type is enough. The answer tells openClawOmittingInlineData whether
// "data" and "base64" fields hold bytes or ordinary text.
bool isBinaryObject(const QJsonObject &object)
{
    static const QSet<QString> types{QStringLiteral("audio"), QStringLiteral("base64"), QStringLiteral("image"),
                                     QStringLiteral("video")};
    if (const auto type = openClawString(object, QStringLiteral("type")); type && types.contains(type->toLower()))
        return true;
    const auto mimeType = firstString(object, {"mimeType", "mime_type"});
    return mimeType && isBinaryMimeType(*mimeType);
}

std::optional<QString> nonBlankTruncated(const QString &text)
{
    if (isBlank(text))
        return std::nullopt;
    return truncatedOpenClawText(text);
}

std::optional<QString> previewUnderKeys(const QJsonObject &object, const QStringList &sortedKeys, QLatin1StringView wanted)
{
    for (const QString &key : sortedKeys) {
        if (lettersOnly(key) != wanted)
            continue;
        // Only the first key spelling the name is tried.
        return openClawArgumentPreview(object.value(key), true);
    }
    return std::nullopt;
}

// Shortens the id and name only; callers pass preview, details and output already limited. Since
// ids are shortened in this one place, a call and its result still end up with equal ids.
BackendToolEvent toolEvent(const QString &id, const QString &name, const QString &preview, const QString &details,
                           const QString &output, BackendToolStatus status)
{
    return BackendToolEvent(truncatedToolText(id), truncatedToolText(name), preview, details, output, status);
}

} // namespace

QString truncatedOpenClawText(const QString &text)
{
    return shortenedToCharacters(text, maximumCharacters, truncationMarker);
}

// A string is returned without JSON quotes. Undefined has no text, and all other values are
// printed as indented JSON.
std::optional<QString> openClawJSONText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined())
        return std::nullopt;
    return openclaw::prettyJSONText(value);
}

std::optional<QJsonValue> parsedOpenClawJSON(const QString &text)
{
    // QJsonDocument takes only objects and arrays: a one-element array reads any value.
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArrayLiteral("[") + text.toUtf8() + QByteArrayLiteral("\n]"), &error);
    // The size check rejects text that is valid only because of the added brackets: "1,2" would
    // read as two elements and blank text as none.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

QString cleanOpenClawToolName(const std::optional<QString> &name)
{
    if (!name || isBlank(*name))
        return QStringLiteral("Tool");
    const QString lowered = name->toLower();
    QString cleaned = *name;
    for (const QLatin1StringView prefix : {QLatin1StringView("mcp__openclaw__"), QLatin1StringView("mcp_openclaw_"),
                                           QLatin1StringView("openclaw_")}) {
        // The match ignores case but the cut is made in the original: "OpenClaw_Read" gives
        // "Read". At most one prefix is removed, and a name that is nothing but a prefix becomes
        // "Tool".
        if (lowered.startsWith(prefix)) {
            cleaned = name->mid(prefix.size());
            break;
        }
    }
    return isBlank(cleaned) ? QStringLiteral("Tool") : cleaned;
}

QString lettersOnly(const QString &text)
{
    return charactersMatching(text.toLower(), [](char32_t c) { return QChar::isLetter(c); });
}

QString lastPathToken(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Both kinds of slash separate. Text made of slashes alone has no pieces and is used whole.
    const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
    QString last = pieces.isEmpty() ? text : pieces.last();
    auto trimmable = [](QChar c) {
        return c.isSpace() || c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u',' || c == u'"';
    };
    // The preview may be a piece of JSON, so its punctuation is trimmed from both ends: for
    // ["/a/b.txt"] the last piece is b.txt"] and the result is b.txt.
    qsizetype start = 0;
    qsizetype end = last.size();
    while (start < end && trimmable(last.at(start)))
        ++start;
    while (end > start && trimmable(last.at(end - 1)))
        --end;
    return last.mid(start, end - start);
}

bool isOpenClawReadTool(const QString &name)
{
    const QString lowered = name.toLower();
    return lowered == QLatin1String("read") || lowered == QLatin1String("read_file") || lowered == QLatin1String("read-file");
}

// Rebuilds the value with unsuitable strings replaced. `key` is the name the value was stored
// under, and `binary` tells whether an enclosing object was marked as binary.
QJsonValue openClawOmittingInlineData(const QJsonValue &value, const QString &key, bool binary)
{
    if (value.isString()) {
        const QString text = value.toString();
        const QString lowered = key.toLower();
        if (lowered == QLatin1String("encrypted_content") || lowered == QLatin1String("encrypted_stdout"))
            return marker("opaque data", text);
        // "blob" is replaced wherever it occurs, "data" and "base64" only inside a binary object,
        // because elsewhere "data" is often plain text.
        if (lowered == QLatin1String("blob") || (binary && (lowered == QLatin1String("data") || lowered == QLatin1String("base64"))))
            return marker("binary", text);
        // Looks at the start of the string only; a data URL further inside a longer text stays,
        // subject to the length limit.
        if (leadingWhitespaceDropped(text).left(5).toLower() == QLatin1String("data:"))
            return marker("inline data", text);
        return truncatedOpenClawText(text);
    }
    if (value.isArray()) {
        QJsonArray omitted;
        // Elements inherit the key of their array, so a list of strings under "blob" is replaced
        // item by item.
        for (const QJsonValue &element : value.toArray())
            omitted.append(openClawOmittingInlineData(element, key, binary));
        return omitted;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Once set, the flag holds for everything below: in {"type":"image","source":{"data":"…"}}
        // the inner object has no type, yet its data is replaced.
        const bool inner = binary || isBinaryObject(object);
        QJsonObject omitted;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            omitted.insert(it.key(), openClawOmittingInlineData(it.value(), it.key(), inner));
        return omitted;
    }
    return value;
}

// Reduces a tool result to plain text, or to nullopt when it holds nothing readable, which lets
// callers move on to their next field. Objects with "content" are unwrapped first, however deep.
// Each text returned is already shortened.
std::optional<QString> openClawFlattenedText(const QJsonValue &value)
{
    if (value.isObject() && value.toObject().contains(QStringLiteral("content")))
        return openClawFlattenedText(value.toObject().value(QStringLiteral("content")));
    if (value.isArray()) {
        QStringList texts;
        for (const QJsonValue &element : value.toArray()) {
            if (element.isObject()) {
                // An object in a list adds its "text" or "content" string; one with neither, such
                // as an image, is left out.
                if (auto text = firstString(element.toObject(), {"text", "content"}))
                    texts.append(*text);
                continue;
            }
            const QJsonValue omitted = openClawOmittingInlineData(element, QString(), false);
            const std::optional<QString> text = omitted.isString() ? omitted.toString() : openClawJSONText(omitted);
            if (text)
                texts.append(truncatedOpenClawText(*text));
        }
        const QString joined = texts.join(u'\n');
        // When no element gave text, the whole array falls through to the JSON form below, so a
        // result made only of images still shows its structure with markers.
        if (!isBlank(joined))
            return truncatedOpenClawText(joined);
    } else if (value.isString()) {
        const QString text = value.toString();
        const QString rest = leadingWhitespaceDropped(text);
        // Only text that looks like an object or array is parsed, so a plain output such as "42"
        // or "true" is kept as written. Text that fails to parse is treated as ordinary text.
        if (rest.startsWith(u'[') || rest.startsWith(u'{')) {
            if (const auto parsed = parsedOpenClawJSON(text))
                return openClawFlattenedText(*parsed);
        }
        return nonBlankTruncated(text);
    }
    if (const auto text = openClawJSONText(openClawOmittingInlineData(value, QString(), false)))
        return nonBlankTruncated(*text);
    return std::nullopt;
}

// Returns the preview first and the details second; both are empty when there are no arguments.
std::pair<QString, QString> openClawToolArgumentTexts(const QJsonValue &arguments)
{
    if (arguments.isUndefined())
        return {};
    QJsonValue value = arguments;
    if (value.isString()) {
        // Arguments often arrive as JSON inside a string. Parsing them first lets the details be
        // indented and binary fields be recognised; a string that is no JSON stays a string.
        if (const auto parsed = parsedOpenClawJSON(value.toString()))
            value = *parsed;
    }
    const QJsonValue omitted = openClawOmittingInlineData(value, QString(), false);
    const QString details = truncatedOpenClawText(openClawJSONText(omitted).value_or(QString()));
    std::optional<QString> preview;
    // The sources of a preview are tried from best to weakest: the shared summary, then a telling
    // key, then the raw string, and at last the details themselves.
    if (const auto summary = toolArgumentSummary(QJsonValue(details), true))
        preview = previewLine(*summary, previewLimit);
    if (!preview)
        preview = openClawArgumentPreview(value, true);
    if (!preview && value.isString())
        preview = nonBlank(value.toString());
    if (!preview)
        preview = details;
    return {truncatedOpenClawText(*preview), details};
}

// Finds the one value that best tells what a call is about. `allowString` says whether a bare
// string may be that value: it is false under unlisted keys, so {"foo":"bar"} gives nothing while
// {"foo":{"path":"/a"}} gives "/a".
std::optional<QString> openClawArgumentPreview(const QJsonValue &value, bool allowString)
{
    if (value.isString()) {
        const QString text = value.toString();
        // Text holding JSON is judged by what it holds, so an encoded object is searched like a
        // nested one.
        if (const auto parsed = parsedOpenClawJSON(text))
            return openClawArgumentPreview(*parsed, allowString);
        if (allowString)
            return nonBlank(text);
        return std::nullopt;
    }
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (auto preview = openClawArgumentPreview(element, allowString))
                return preview;
        }
        return std::nullopt;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QStringList keys = object.keys(); // sorted
    // The outer loop runs over the wanted names, so their rank decides and not the order in the
    // object: {"text":"a","url":"b"} gives "b".
    for (const QLatin1StringView wanted : preferredPreviewKeys) {
        if (auto preview = previewUnderKeys(object, keys, wanted))
            return preview;
    }
    for (const QString &key : keys) {
        const QString letters = lettersOnly(key);
        // Preferred keys were tried above and fallback keys get their turn below, so neither is
        // searched here.
        if (listed(preferredPreviewKeys, letters) || listed(fallbackPreviewKeys, letters))
            continue;
        if (auto preview = openClawArgumentPreview(object.value(key), false))
            return preview;
    }
    // Comes after the nested search, so {"name":"x","input":{"path":"/a"}} gives "/a" and not "x".
    for (const QLatin1StringView wanted : fallbackPreviewKeys) {
        if (auto preview = previewUnderKeys(object, keys, wanted))
            return preview;
    }
    return std::nullopt;
}

BackendToolEvent openClawToolResultEvent(const QJsonObject &message, const QString &messageID)
{
    // "id" is tried last because in a result it may name the message itself; the other fields name
    // the call that this result belongs to.
    const QString id = firstString(message, {"toolCallId", "tool_call_id", "toolUseId", "tool_use_id", "id"})
                           .value_or(messageID + QStringLiteral("-tool-result"));
    std::optional<QString> output;
    for (const char *key : {"content", "result", "output", "details", "toolErrorSummary", "error"}) {
        if (!message.contains(QString::fromLatin1(key)))
            continue;
        // A field that flattens to nothing does not end the search: with an empty "content" the
        // text of "error" is still found.
        if ((output = openClawFlattenedText(message.value(QString::fromLatin1(key)))))
            break;
    }
    // Only a JSON true counts; the string "true" or the number 1 does not mark a failure.
    bool failed = message.value(QStringLiteral("isError")) == QJsonValue(true)
               || message.value(QStringLiteral("is_error")) == QJsonValue(true);
    if (!failed) {
        const QString status = openClawString(message, QStringLiteral("status")).value_or(QString()).toLower();
        failed = status == QLatin1String("error") || status == QLatin1String("failed");
    }
    const QString name = cleanOpenClawToolName(firstString(message, {"toolName", "tool_name", "name"}));
    // The text a successful read returned is dropped. A failed read keeps its output, since that
    // holds the error, so `failed` must be settled before this line.
    if (!failed && isOpenClawReadTool(name))
        output.reset();
    return toolEvent(id, name, QString(), QString(), output.value_or(QString()),
                     failed ? BackendToolStatus::failed : BackendToolStatus::complete);
}

// Collects calls from "tool_calls" or, failing that, "toolCalls", and then from the content items.
// Every event is given the status working; completion is reported by the separate result event.
QList<BackendToolEvent> openClawToolCallEvents(const QJsonObject &message, const QString &messageID)
{
    QJsonArray calls;
    if (message.value(QStringLiteral("tool_calls")).isArray())
        calls = message.value(QStringLiteral("tool_calls")).toArray();
    else if (message.value(QStringLiteral("toolCalls")).isArray())
        calls = message.value(QStringLiteral("toolCalls")).toArray();
    static const QSet<QString> callTypes{QStringLiteral("toolcall"), QStringLiteral("tool_call"), QStringLiteral("tooluse"),
                                         QStringLiteral("tool_use")};
    if (message.value(QStringLiteral("content")).isArray()) {
        for (const QJsonValue &item : message.value(QStringLiteral("content")).toArray()) {
            const auto type = item.isObject() ? openClawString(item.toObject(), QStringLiteral("type")) : std::nullopt;
            if (type && callTypes.contains(type->toLower()))
                calls.append(item);
        }
    }
    QList<BackendToolEvent> events;
    QSet<QString> seen;
    // The position counts skipped entries too, so the fallback id depends on the place in the
    // merged list: the third entry of message "m" becomes "m-tool-2".
    for (qsizetype position = 0; position < calls.size(); ++position) {
        if (!calls.at(position).isObject())
            continue;
        const QJsonObject call = calls.at(position).toObject();
        // Some calls nest name and arguments under "function". When it is absent this is an empty
        // object, and the lookups below fall back to the call's own fields.
        const QJsonObject function = call.value(QStringLiteral("function")).toObject();
        const QString id = firstString(call, {"id", "toolCallId", "tool_call_id", "toolUseId", "tool_use_id"})
                               .value_or(messageID + QStringLiteral("-tool-") + QString::number(position));
        // The same call may be listed both in the call array and in the content; the first one is
        // kept, which is the one from the array.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        std::optional<QJsonValue> arguments;
        if (function.contains(QStringLiteral("arguments")))
            arguments = function.value(QStringLiteral("arguments"));
        else
            arguments = firstPresent(call, {"arguments", "args", "input"});
        const auto [preview, details] = openClawToolArgumentTexts(arguments.value_or(QJsonValue(QJsonValue::Undefined)));
        std::optional<QString> rawName = openClawString(function, QStringLiteral("name"));
        if (!rawName)
            rawName = firstString(call, {"name", "toolName"});
        const QString name = cleanOpenClawToolName(rawName);
        // For a read the preview shows the file name and the details the full preview: "/a/b.txt"
        // gives "b.txt" and "/a/b.txt".
        if (isOpenClawReadTool(name))
            events.append(toolEvent(id, name, lastPathToken(preview), preview, QString(), BackendToolStatus::working));
        else
            events.append(toolEvent(id, name, preview, details, QString(), BackendToolStatus::working));
    }
    return events;
}

// Maps one live payload to the current state of a tool. Payloads without a phase, and the phases
// input_delta and review, give no event.
std::optional<BackendToolEvent> openClawLiveToolEvent(const QJsonObject &payload, const QString &runID)
{
    const auto rawPhase = openClawString(payload, QStringLiteral("phase"));
    if (!rawPhase)
        return std::nullopt;
    const QString phase = rawPhase->toLower();
    if (phase == QLatin1String("input_delta") || phase == QLatin1String("review"))
        return std::nullopt;
    const auto rawName = openClawString(payload, QStringLiteral("name"));
    // Built from run and tool name, so later phases of a call without an id reach the same event:
    // "r1-exec", or "r1-tool" when there is no name. Two such calls of one tool in a run share an
    // id.
    const QString id = openClawString(payload, QStringLiteral("toolCallId"))
                           .value_or(runID + u'-' + rawName.value_or(QStringLiteral("tool")));
    bool isError = payload.value(QStringLiteral("isError")) == QJsonValue(true);
    // Consulted whenever "isError" is not true, so true in either field marks an error.
    if (!isError && payload.value(QStringLiteral("is_error")).isBool())
        isError = payload.value(QStringLiteral("is_error")).toBool();
    // Unknown phases count as working. The error flag matters only in the closing phases, while
    // the phases error and failed mean failure whatever the flag says.
    BackendToolStatus status = BackendToolStatus::working;
    if (phase == QLatin1String("result") || phase == QLatin1String("end") || phase == QLatin1String("completed"))
        status = isError ? BackendToolStatus::failed : BackendToolStatus::complete;
    else if (phase == QLatin1String("error") || phase == QLatin1String("failed"))
        status = BackendToolStatus::failed;
    const QString name = cleanOpenClawToolName(rawName);
    const auto arguments = firstPresent(payload, {"args", "arguments", "input"});
    const auto [preview, details] = openClawToolArgumentTexts(arguments.value_or(QJsonValue(QJsonValue::Undefined)));
    std::optional<QString> output;
    // The first field with readable text wins. This runs in every phase, so a tool still working
    // can already show partial output.
    for (const char *key : {"result", "output", "toolErrorSummary", "error"}) {
        if (!payload.contains(QString::fromLatin1(key)))
            continue;
        if ((output = openClawFlattenedText(payload.value(QString::fromLatin1(key)))))
            break;
    }
    if (isOpenClawReadTool(name)) {
        // Same rule as for stored results: the text of a read is hidden unless it failed. Here
        // that also covers a read still in progress, and the details keep the full arguments.
        if (status != BackendToolStatus::failed)
            output.reset();
        return toolEvent(id, name, lastPathToken(preview), details, output.value_or(QString()), status);
    }
    return toolEvent(id, name, preview, details, output.value_or(QString()), status);
}

} // namespace nemba
