/*
 * Turns the header and the reply of a relayed operation into JSON objects and back. Each toJson
 * and its fromJson share one set of snake_case keys, so a key changed on one side must change on
 * the other, or an optional field would silently read as absent. Only the operation of a header
 * and the kind of a reply are mandatory; which other fields belong to which operation or kind is
 * not checked here.
 */
#include "ResponsesOperation.h"

namespace nemba {

// A header with just its operation set to listSessions becomes {"operation":"listSessions"}. The
// operation's text comes from its EnumTable entry.
QJsonObject ResponsesOperationHeader::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("operation"), operation)
        .setOptional(QStringLiteral("session_id"), sessionID)
        .setOptional(QStringLiteral("resource_id"), resourceID)
        .setOptional(QStringLiteral("origin"), origin)
        .setOptional(QStringLiteral("idempotency_key"), idempotencyKey)
        .setOptional(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("mime_type"), mimeType)
        .setOptional(QStringLiteral("byte_count"), byteCount)
        .setOptional(QStringLiteral("representation"), representation)
        .setOptional(QStringLiteral("after_sequence"), afterSequence)
        .setOptional(QStringLiteral("body"), body)
        .object();
}

ResponsesOperationHeader ResponsesOperationHeader::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    ResponsesOperationHeader header;
    // The one field without which no header is produced; the optional ones below stay nullopt when
    // their key is missing.
    header.operation = object.required<ResponsesOperation>(QStringLiteral("operation"));
    header.sessionID = object.optional<QString>(QStringLiteral("session_id"));
    header.resourceID = object.optional<QString>(QStringLiteral("resource_id"));
    header.origin = object.optional<QString>(QStringLiteral("origin"));
    header.idempotencyKey = object.optional<QString>(QStringLiteral("idempotency_key"));
    header.name = object.optional<QString>(QStringLiteral("name"));
    header.mimeType = object.optional<QString>(QStringLiteral("mime_type"));
    header.byteCount = object.optional<qint64>(QStringLiteral("byte_count"));
    header.representation = object.optional<FileRepresentation>(QStringLiteral("representation"));
    header.afterSequence = object.optional<qint64>(QStringLiteral("after_sequence"));
    header.body = object.optional<JSONValue>(QStringLiteral("body"));
    return header;
}

ResponsesOperationReply ResponsesOperationReply::acknowledgement()
{
    ResponsesOperationReply reply;
    reply.kind = Kind::result;
    // The body is set explicitly so that a receiver can tell this answer from a result whose body
    // is absent.
    reply.body = JSONValue::boolean(true);
    return reply;
}

QJsonObject ResponsesOperationReply::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("kind"), kind)
        .setOptional(QStringLiteral("session_id"), sessionID)
        .setOptional(QStringLiteral("body"), body)
        .setOptional(QStringLiteral("byte_count"), byteCount)
        .setOptional(QStringLiteral("code"), code)
        .setOptional(QStringLiteral("message"), message)
        .object();
}

// A reply of kind file decodes even without "byte_count", and an error without "code" or
// "message", so the caller has to test those optionals before using them.
ResponsesOperationReply ResponsesOperationReply::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    ResponsesOperationReply reply;
    reply.kind = object.required<Kind>(QStringLiteral("kind"));
    reply.sessionID = object.optional<QString>(QStringLiteral("session_id"));
    reply.body = object.optional<JSONValue>(QStringLiteral("body"));
    reply.byteCount = object.optional<qint64>(QStringLiteral("byte_count"));
    reply.code = object.optional<QString>(QStringLiteral("code"));
    reply.message = object.optional<QString>(QStringLiteral("message"));
    return reply;
}

} // namespace nemba
