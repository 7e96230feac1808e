/*
 * Turns chat messages and their origins into JSON and back. Writing is direct, while reading a
 * message sends each optional key through one helper, which treats a missing key and null alike
 * and lets a wrong type throw. The defaults for absent keys are chosen in `ChatMessage::fromJson`,
 * and some depend on values read just before, so the order of the reads matters. Dates are coded
 * by whatever JsonDateScope the caller has set.
 */
#include "ChatMessage.h"

#include <QUuid>

namespace nemba {

namespace {

const QString kUser = QStringLiteral("user");
const QString kManager = QStringLiteral("manager");
const QString kBackend = QStringLiteral("backend");
const QString kSystem = QStringLiteral("system");

// A chat folder holds thousands of messages, read at start-up. A value is
// decoded first without its coding path, which only an error needs; one that
// fails is decoded again the usual way, so that the error names its path.
template<typename T>
std::optional<T> optionalValue(const JsonObject &object, const QString &key)
{
    const auto it = object.raw().constFind(key);
    // Null ends here as if the key were absent, so callers supply one default for both. A value of
    // the wrong type gets past this test and throws from the second decode below.
    if (it == object.raw().constEnd() || it->isNull())
        return std::nullopt;
    try {
        return JsonNode(*it).decode<T>();
    } catch (const DecodingError &) {
        return object.optional<T>(key);
    }
}

} // namespace

QJsonObject MessageOrigin::toJson() const
{
    switch (m_kind) {
    case Kind::user:
        return writeSingleCase(kUser);
    case Kind::manager:
        return writeSingleCase(kManager);
    case Kind::backend:
        return writeSingleCase(kBackend, QJsonObject{{QStringLiteral("name"), m_name}});
    case Kind::system:
        return writeSingleCase(kSystem);
    }
    // The switch handles all four kinds and has no default, so a kind added later needs its own
    // case here and a name in `fromJson`.
    Q_UNREACHABLE();
    return {};
}

MessageOrigin MessageOrigin::fromJson(const JsonNode &node)
{
    static const QStringList caseNames{kUser, kManager, kBackend, kSystem};
    const JsonCase found = readSingleCase(node, caseNames);
    if (found.name == kUser)
        return user();
    if (found.name == kManager)
        return manager();
    if (found.name == kBackend)
        return backend(found.payload.required<QString>(QStringLiteral("name")));
    // Reached by elimination: a name added to `caseNames` without a test above would be read as
    // system.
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
    // Must come before `delegationIDs` is moved from. With streaming on, one id and no explicit
    // value this gives true; after the move the list would usually be empty and the result false.
    // An explicit false is kept even then.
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
    auto id = optionalValue<QString>(object, QStringLiteral("id"));
    // A message stored without an id gets a different one on each read, so two reads of the same
    // text do not compare equal.
    message.id = id ? std::move(*id) : newID();
    message.origin = optionalValue<MessageOrigin>(object, QStringLiteral("origin")).value_or(MessageOrigin::manager());
    message.content = optionalValue<QString>(object, QStringLiteral("content")).value_or(QString());
    // Kept in a local and not in the message: a reply stored in mid-stream has nobody left to
    // finish it. Stored as {"isStreaming":true} alone, it comes back with `isStreaming` false and
    // `wasInterrupted` true; a stored "wasInterrupted" of false wins over that.
    const bool storedStreaming = optionalValue<bool>(object, QStringLiteral("isStreaming")).value_or(false);
    message.wasInterrupted = optionalValue<bool>(object, QStringLiteral("wasInterrupted")).value_or(storedStreaming);
    auto createdAt = optionalValue<QDateTime>(object, QStringLiteral("createdAt"));
    message.createdAt = createdAt ? std::move(*createdAt) : QDateTime::currentDateTimeUtc();
    // The older key is looked at only when the newer one is missing or null. An empty
    // "delegationIDs" list counts as present and hides "taskIDs".
    if (auto ids = optionalValue<QList<QString>>(object, QStringLiteral("delegationIDs")))
        message.delegationIDs = *ids;
    else if (auto legacy = optionalValue<QList<QString>>(object, QStringLiteral("taskIDs")))
        message.delegationIDs = *legacy;
    message.delegationTurnIDs =
        optionalValue<QMap<QString, QString>>(object, QStringLiteral("delegationTurnIDs")).value_or(QMap<QString, QString>());
    // Needs the ids already settled above, from either key. A stored streaming message with
    // "taskIDs" of one entry and no value here comes out as true.
    message.awaitsDelegationResult = optionalValue<bool>(object, QStringLiteral("awaitsDelegationResult"))
                                         .value_or(storedStreaming && !message.delegationIDs.isEmpty());
    message.attachments =
        optionalValue<QList<FileReference>>(object, QStringLiteral("attachments")).value_or(QList<FileReference>());
    return message;
}

} // namespace nemba
