#pragma once

#include "records/JSONValue.h"

#include "FileRepresentation.h"
#include "foundation/data/Json.h"

#include <QString>

#include <optional>

namespace nemba {

// The Responses operation a relayed stream performs.
enum class ResponsesOperation {
    capabilities,
    listSessions,
    createSession,
    updateSession,
    deleteSession,
    sessionItems,
    routines,
    createRoutine,
    updateRoutine,
    setRoutineEnabled,
    runRoutine,
    deleteRoutine,
    routineRuns,
    uploadFile,
    downloadFile,
    createResponse,
    cancelResponse,
    resolveInteraction,
    pendingInteractions,
    // Follows a running or just finished response again after its stream was
    // lost. Gateways from before it refuse the header as unknown.
    resumeResponse,
};

template<>
struct EnumTable<ResponsesOperation>
{
    static constexpr std::string_view name = "ResponsesOperation";
    static constexpr std::array entries{
        EnumEntry<ResponsesOperation>{ResponsesOperation::capabilities, "capabilities"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::listSessions, "listSessions"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::createSession, "createSession"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::updateSession, "updateSession"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::deleteSession, "deleteSession"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::sessionItems, "sessionItems"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::routines, "routines"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::createRoutine, "createRoutine"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::updateRoutine, "updateRoutine"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::setRoutineEnabled, "setRoutineEnabled"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::runRoutine, "runRoutine"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::deleteRoutine, "deleteRoutine"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::routineRuns, "routineRuns"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::uploadFile, "uploadFile"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::downloadFile, "downloadFile"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::createResponse, "createResponse"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::cancelResponse, "cancelResponse"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::resolveInteraction, "resolveInteraction"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::pendingInteractions, "pendingInteractions"},
        EnumEntry<ResponsesOperation>{ResponsesOperation::resumeResponse, "resumeResponse"},
    };
};

// What a client writes first on a relayed stream: the operation and its
// arguments. Absent fields are left out of the JSON.
struct ResponsesOperationHeader
{
    ResponsesOperation operation = ResponsesOperation::capabilities;
    std::optional<QString> sessionID;
    std::optional<QString> resourceID;
    std::optional<QString> origin;
    std::optional<QString> idempotencyKey;
    std::optional<QString> name;
    std::optional<QString> mimeType;
    std::optional<qint64> byteCount;
    std::optional<FileRepresentation> representation;
    // resumeResponse: the number of the last event the caller has.
    std::optional<qint64> afterSequence;
    std::optional<JSONValue> body;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponsesOperationHeader fromJson(const JsonNode &node);
    friend bool operator==(const ResponsesOperationHeader &, const ResponsesOperationHeader &) = default;
};

// What the gateway writes back: an event of a streamed response, the result,
// the start of a file's bytes, or a failure.
struct ResponsesOperationReply
{
    enum class Kind { event, result, file, error };

    Kind kind = Kind::result;
    std::optional<QString> sessionID;
    std::optional<JSONValue> body;
    std::optional<qint64> byteCount;
    std::optional<QString> code;
    std::optional<QString> message;

    // {"kind":"result","body":true}: the answer of operations without a value.
    [[nodiscard]] static ResponsesOperationReply acknowledgement();

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static ResponsesOperationReply fromJson(const JsonNode &node);
    friend bool operator==(const ResponsesOperationReply &, const ResponsesOperationReply &) = default;
};

template<>
struct EnumTable<ResponsesOperationReply::Kind>
{
    static constexpr std::string_view name = "ResponsesOperationReply.Kind";
    static constexpr std::array entries{
        EnumEntry<ResponsesOperationReply::Kind>{ResponsesOperationReply::Kind::event, "event"},
        EnumEntry<ResponsesOperationReply::Kind>{ResponsesOperationReply::Kind::result, "result"},
        EnumEntry<ResponsesOperationReply::Kind>{ResponsesOperationReply::Kind::file, "file"},
        EnumEntry<ResponsesOperationReply::Kind>{ResponsesOperationReply::Kind::error, "error"},
    };
};

} // namespace nemba
