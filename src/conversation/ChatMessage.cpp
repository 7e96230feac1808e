/*
 * Builds chat messages and converts them and their origins to and from JSON. Writing stores a
 * fixed set of fields, while reading accepts objects that lack some of them and fills in defaults,
 * partly derived from other fields. The streaming state is written but on reading only feeds those
 * defaults, and the sending state is not written at all.
 */
#include "ChatMessage.h"

#include <QUuid>

namespace nemba {

namespace {

// These names are used for both writing and reading, so changing one makes messages already stored
// under it unreadable as that kind.
const QString kUser = QStringLiteral("user");
const QString kManager = QStringLiteral("manager");
const QString kBackend = QStringLiteral("backend");
const QString kSystem = QStringLiteral("system");

} // namespace

QJsonObject MessageOrigin::toJson() const
{
    switch (m_kind) {
    case Kind::user:
        return writeSingleCase(kUser);
    case Kind::manager:
        return writeSingleCase(kManager);
    case Kind::backend:
        // Only this kind carries a payload; fromJson requires the name again.
        return writeSingleCase(kBackend, QJsonObject{{QStringLiteral("name"), m_name}});
    case Kind::system:
        return writeSingleCase(kSystem);
    }
    // Reaching this is undefined behaviour, so a new kind needs its own case above and a matching
    // one in fromJson.
    Q_UNREACHABLE();
    return {};
}

MessageOrigin MessageOrigin::fromJson(const JsonNode &node)
{
    const JsonCase found = readSingleCase(node, {kUser, kManager, kBackend, kSystem});
    if (found.name == kUser)
        return user();
    if (found.name == kManager)
        return manager();
    if (found.name == kBackend)
        return backend(found.payload.required<QString>(QStringLiteral("name")));
    // System is the remainder and is not tested for. A new kind must join the list given to
    // readSingleCase and be checked before this line, or it would be read as system.
    return system();
}

ChatMessage ChatMessage::make(QString id, MessageOrigin origin, QString content, bool isStreaming, bool isSending,
                              bool wasInterrupted, QDateTime createdAt, QStringList delegationIDs,
                              QMap<QString, QString> delegationTurnIDs, std::optional<bool> awaitsDelegationResult,
                              QList<FileReference> attachments)
{
    ChatMessage message;
    message.id = std::move(id);
    message.origin = std::move(origin);
    message.content = std::move(content);
    message.isStreaming = isStreaming;
    message.isSending = isSending;
    message.wasInterrupted = wasInterrupted;
    message.createdAt = std::move(createdAt);
    // Must come before delegationIDs is moved from below. Without an explicit value, a streaming
    // message with one delegation gives true and one with none gives false; an explicit false
    // stays false.
    message.awaitsDelegationResult = awaitsDelegationResult.value_or(isStreaming && !delegationIDs.isEmpty());
    message.delegationIDs = std::move(delegationIDs);
    message.delegationTurnIDs = std::move(delegationTurnIDs);
    message.attachments = std::move(attachments);
    return message;
}

QString ChatMessage::newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject ChatMessage::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("origin"), origin)
        .set(QStringLiteral("content"), content)
        .set(QStringLiteral("isStreaming"), isStreaming)
        .set(QStringLiteral("wasInterrupted"), wasInterrupted)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("delegationIDs"), QList<QString>(delegationIDs))
        .set(QStringLiteral("delegationTurnIDs"), delegationTurnIDs)
        .set(QStringLiteral("awaitsDelegationResult"), awaitsDelegationResult)
        .set(QStringLiteral("attachments"), attachments)
        .object();
}

ChatMessage ChatMessage::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    ChatMessage message;
    // A fresh id and the moment of reading are made only when missing.
    auto id = object.optional<QString>(QStringLiteral("id"));
    message.id = id ? std::move(*id) : newID();
    // A message stored without an origin is taken as the manager's.
    message.origin = object.optional<MessageOrigin>(QStringLiteral("origin")).value_or(MessageOrigin::manager());
    message.content = object.optional<QString>(QStringLiteral("content")).value_or(QString());
    // Kept local and not copied to the message. If wasInterrupted is missing, a message stored
    // while streaming counts as interrupted; a stored false is respected.
    const bool storedStreaming = object.optional<bool>(QStringLiteral("isStreaming")).value_or(false);
    message.wasInterrupted = object.optional<bool>(QStringLiteral("wasInterrupted")).value_or(storedStreaming);
    auto createdAt = object.optional<QDateTime>(QStringLiteral("createdAt"));
    message.createdAt = createdAt ? std::move(*createdAt) : QDateTime::currentDateTimeUtc();
    // The older key is read only when delegationIDs is absent; an empty delegationIDs list still
    // wins over it.
    if (auto ids = object.optional<QList<QString>>(QStringLiteral("delegationIDs")))
        message.delegationIDs = *ids;
    else if (auto legacy = object.optional<QList<QString>>(QStringLiteral("taskIDs")))
        message.delegationIDs = *legacy;
    message.delegationTurnIDs =
        object.optional<QMap<QString, QString>>(QStringLiteral("delegationTurnIDs")).value_or(QMap<QString, QString>());
    // Needs the ids filled in above. A streaming message with one id under taskIDs and no stored
    // flag therefore comes back as awaiting its result.
    message.awaitsDelegationResult = object.optional<bool>(QStringLiteral("awaitsDelegationResult"))
                                         .value_or(storedStreaming && !message.delegationIDs.isEmpty());
    message.attachments =
        object.optional<QList<FileReference>>(QStringLiteral("attachments")).value_or(QList<FileReference>());
    return message;
}

} // namespace nemba
