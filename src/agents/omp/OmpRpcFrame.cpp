/*
 * Turns one line of omp output into a typed frame, keeping no state between lines.
 * OmpRpcFrame::decode parses the line and picks a reader by its "type" member. The readers
 * tolerate missing or mistyped members by falling back to defaults or empty optionals, except
 * where a frame is useless without them. The results differ in weight: no frame for a line that is
 * not a JSON object with a type, an ignored frame for one that has no use here, and a malformed
 * chunk, which ends the connection.
 */
#include "OmpRpcFrame.h"

#include "OmpJsonMembers.h"

#include "foundation/data/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <array>

namespace nemba {

namespace {

// Nothing for a missing or non-boolean member, so each caller picks its own default: false for
// "success", true for the "agentInvoked" of a prompt result.
std::optional<bool> boolMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

OmpReadyFrame readReadyFrame(const QJsonObject &object)
{
    OmpReadyFrame frame;
    // The frame starts with its struct's defaults, and a member replaces its default only when it
    // can be read as an integer.
    frame.protocolVersion = ompIntegerMember(object, QLatin1StringView("protocolVersion")).value_or(frame.protocolVersion);
    const QJsonValue versions = object.value(QLatin1StringView("supportedProtocolVersions"));
    if (versions.isArray()) {
        QList<qint64> list;
        // The list is taken whole or not at all: [1, 2] replaces the default, while [1, null]
        // leaves the default in place and does not shrink to [1]. An empty array does replace it.
        bool allIntegers = true;
        for (const QJsonValue &element : versions.toArray()) {
            const auto version = ompInteger(element);
            if (!version) {
                allIntegers = false;
                break;
            }
            list.append(*version);
        }
        if (allIntegers)
            frame.supportedProtocolVersions = list;
    }
    frame.maxFrameBytes = ompIntegerMember(object, QLatin1StringView("maxFrameBytes")).value_or(frame.maxFrameBytes);
    frame.maxReassembledFrameBytes
        = ompIntegerMember(object, QLatin1StringView("maxReassembledFrameBytes")).value_or(frame.maxReassembledFrameBytes);
    return frame;
}

OmpRpcResponse readResponse(const QJsonObject &object)
{
    OmpRpcResponse response;
    response.id = ompStringMember(object, QLatin1StringView("id"));
    response.command = ompStringMember(object, QLatin1StringView("command")).value_or(QString());
    // A reply without a boolean "success" counts as refused, so its caller gets an error and not
    // an empty result.
    response.success = boolMember(object, QLatin1StringView("success")).value_or(false);
    const QJsonValue data = object.value(QLatin1StringView("data"));
    // Null and missing are treated alike and leave response.data at its default. Any other value
    // is turned back into JSON text, the form in which a caller receives it.
    if (!data.isNull() && !data.isUndefined())
        response.data = serializeJson(data);
    response.error = ompStringMember(object, QLatin1StringView("error"));
    response.code = ompStringMember(object, QLatin1StringView("code"));
    return response;
}

// One element that is not a string discards the whole list: ["a", 1] gives nothing, not ["a"].
// Skipping it would shift the later entries against their details.
std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QStringList> optionDescriptions(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            return std::nullopt;
        // An option without a description keeps its place with an empty text: [{"description":
        // "x"}, {}] gives ["x", ""], so positions still match the options.
        list.append(ompStringMember(element.toObject(), QLatin1StringView("description")).value_or(QString()));
    }
    return list;
}

OmpRpcFrame readUIRequest(const QJsonObject &object)
{
    auto id = ompStringMember(object, QLatin1StringView("id"));
    auto method = ompStringMember(object, QLatin1StringView("method"));
    // Without an id the request could not be answered, and without a method nobody could tell what
    // it asks; the frame is ignored and the connection goes on.
    if (!id || !method)
        return OmpRpcFrame::ignored();
    OmpUIRequest request;
    request.id = *std::move(id);
    request.method = *std::move(method);
    request.title = ompStringMember(object, QLatin1StringView("title"));
    request.message = ompStringMember(object, QLatin1StringView("message"));
    request.options = stringList(object.value(QLatin1StringView("options")));
    request.optionDetails = optionDescriptions(object.value(QLatin1StringView("optionDetails")));
    request.placeholder = ompStringMember(object, QLatin1StringView("placeholder"));
    request.targetId = ompStringMember(object, QLatin1StringView("targetId"));
    return OmpRpcFrame::uiRequest(std::move(request));
}

OmpRpcFrame readChunk(const QJsonObject &object)
{
    auto chunkId = ompStringMember(object, QLatin1StringView("chunkId"));
    const auto index = ompIntegerMember(object, QLatin1StringView("index"));
    const auto count = ompIntegerMember(object, QLatin1StringView("count"));
    const auto byteLength = ompIntegerMember(object, QLatin1StringView("byteLength"));
    auto data = ompStringMember(object, QLatin1StringView("data"));
    // Only the presence and type of the members are checked here; whether index, count and
    // byteLength fit together is not judged.
    if (!chunkId || !index || !count || !byteLength || !data)
        return OmpRpcFrame::malformedChunk();
    return OmpRpcFrame::chunk({*std::move(chunkId), *index, *count, *byteLength, *std::move(data)});
}

// A type that is neither listed here nor given its own branch in decode() becomes an ignored frame
// and never reaches the event channel. The size must match the list: a larger one would leave
// empty entries, which match an empty type.
constexpr std::array<QLatin1StringView, 16> kEventTypes{
    QLatin1StringView("agent_start"),
    QLatin1StringView("agent_end"),
    QLatin1StringView("turn_start"),
    QLatin1StringView("turn_end"),
    QLatin1StringView("message_start"),
    QLatin1StringView("message_update"),
    QLatin1StringView("message_end"),
    QLatin1StringView("tool_execution_start"),
    QLatin1StringView("tool_execution_update"),
    QLatin1StringView("tool_execution_end"),
    QLatin1StringView("subagent_lifecycle"),
    QLatin1StringView("subagent_progress"),
    QLatin1StringView("model_changed"),
    QLatin1StringView("thinking_level_changed"),
    QLatin1StringView("command_output"),
    QLatin1StringView("config_update"),
};

} // namespace

bool isOmpSessionEventType(QStringView type)
{
    return std::any_of(kEventTypes.begin(), kEventTypes.end(),
                       [type](QLatin1StringView known) { return type == known; });
}

std::optional<OmpRpcFrame> OmpRpcFrame::decode(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto type = ompStringMember(object, QLatin1StringView("type"));
    if (!type)
        return std::nullopt;
    if (*type == QLatin1StringView("ready"))
        return OmpRpcFrame::ready(readReadyFrame(object));
    if (*type == QLatin1StringView("response"))
        return OmpRpcFrame::response(readResponse(object));
    if (*type == QLatin1StringView("extension_ui_request"))
        return readUIRequest(object);
    if (*type == QLatin1StringView("prompt_result")) {
        return OmpRpcFrame::promptResult(ompStringMember(object, QLatin1StringView("id")),
                                         boolMember(object, QLatin1StringView("agentInvoked")).value_or(true));
    }
    // The raw line goes along, as for session events below; only the type was needed to sort it,
    // and the consumer reads the rest.
    if (*type == QLatin1StringView("available_commands_update"))
        return OmpRpcFrame::availableCommands(line);
    if (*type == QLatin1StringView("rpc_chunk"))
        return readChunk(object);
    if (isOmpSessionEventType(*type))
        return OmpRpcFrame::event({*type, line});
    // Not the same as no frame: in the connection's read loop an ignored frame still interrupts a
    // chunk sequence, while a line without a frame is passed over.
    return OmpRpcFrame::ignored();
}

} // namespace nemba
