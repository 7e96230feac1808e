/*
 * Works out a chat's titles and converts chats to and from JSON. A title comes from the draft or
 * the first user message with its mentions removed, cut to a limit, and falls back to the default
 * when nothing is left. encodeFile() and decodeFile() run the conversion under the same date
 * coding, so the dates one writes the other reads back.
 */
#include "Chat.h"

#include "AgentMention.h"
#include "services/WireHelpers.h"

#include <algorithm>

namespace nemba {

namespace {

constexpr qsizetype kTitleLimit = 48;
const QString kOlderDefaultTitle = QStringLiteral("New conversation");

} // namespace

std::optional<ChatRecipient> Chat::recipient() const
{
    // isDM counts only together with a backendID; alone it gives no recipient.
    if (!backendID)
        return std::nullopt;
    return ChatRecipient{*backendID, isDM};
}

QString Chat::displayTitle(const QList<BackendConfiguration> &configurations) const
{
    return provisionalTitle(title, draft, configurations);
}

QString Chat::provisionalTitle(const QString &title, const QString &draft,
                               const QList<BackendConfiguration> &configurations)
{
    // The draft names a chat only while its title is still the default.
    if (title != defaultTitle)
        return title;
    const QString text = AgentMention::removingQueryAndMentions(draft, configurations).trimmed();
    if (text.isEmpty())
        return defaultTitle;
    return previewLine(text, kTitleLimit);
}

QString Chat::titleFromMessages(const MessageList &messages, const QList<BackendConfiguration> &configurations)
{
    const auto first = std::find_if(messages.cbegin(), messages.cend(), [](const ChatMessage &message) {
        return message.origin.kind() == MessageOrigin::Kind::user;
    });
    if (first == messages.cend())
        return defaultTitle;
    QString text = AgentMention::removingMentions(first->content, configurations).trimmed();
    // A message of nothing but mentions is empty once they are removed, so its title is made from
    // the rewritten mentions instead.
    if (text.isEmpty())
        text = AgentMention::rewriteMentionRanges(first->content).trimmed();
    if (text.isEmpty())
        return defaultTitle;
    return previewLine(text, kTitleLimit);
}

QJsonObject Chat::toJson() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .set(QStringLiteral("messages"), messages)
        .set(QStringLiteral("draft"), draft)
        .setOptional(QStringLiteral("backendID"), backendID)
        .set(QStringLiteral("isDM"), isDM)
        .setOptional(QStringLiteral("archivedAt"), archivedAt)
        .set(QStringLiteral("isUnread"), isUnread);
    return writer.object();
}

Chat Chat::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    Chat chat;
    // The one field without a fallback.
    chat.id = object.required<QString>(QStringLiteral("id"));
    chat.title = object.optional<QString>(QStringLiteral("title")).value_or(defaultTitle);
    // Read as the default title, so that provisionalTitle() still treats the chat as untitled.
    if (chat.title == kOlderDefaultTitle)
        chat.title = defaultTitle;
    chat.messages = object.optional<MessageList>(QStringLiteral("messages")).value_or(MessageList());
    const auto storedUpdatedAt = object.optional<QDateTime>(QStringLiteral("updatedAt"));
    // The last message's time wins over the stored one, which counts only for a chat without
    // messages; with neither, the time of reading is used.
    if (!chat.messages.isEmpty())
        chat.updatedAt = chat.messages.constLast().createdAt;
    else
        chat.updatedAt = storedUpdatedAt.value_or(QDateTime::currentDateTimeUtc());
    chat.draft = object.optional<QString>(QStringLiteral("draft")).value_or(QString());
    // When present, this key wins over backendID and isDM. toJson() writes only those two, so the
    // next save changes the form.
    if (auto dm = object.optional<BackendID>(QStringLiteral("dmBackendID"))) {
        chat.backendID = std::move(dm);
        chat.isDM = true;
    } else {
        chat.backendID = object.optional<BackendID>(QStringLiteral("backendID"));
        chat.isDM = object.optional<bool>(QStringLiteral("isDM")).value_or(false);
    }
    chat.archivedAt = object.optional<QDateTime>(QStringLiteral("archivedAt"));
    chat.isUnread = object.optional<bool>(QStringLiteral("isUnread")).value_or(false);
    return chat;
}

QByteArray Chat::encodeFile(const Chat &chat)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    return serializeJson(chat.toJson());
}

Chat Chat::decodeFile(const QByteArray &bytes)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    return decodeJson<Chat>(bytes);
}

} // namespace nemba
