#pragma once

#include "BackendConfiguration.h"
#include "BackendID.h"
#include "ChatMessage.h"
#include "ChatMessages.h"
#include "ChatRecipient.h"
#include "foundation/data/JsonStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

#include <memory>
#include <optional>

namespace nemba {

// One conversation: its title, messages, unsent draft, the bot it is addressed
// to and a few marks. Identified by `id`, which is also the stem of its file.
//
// The chat file is this record's JSON, compact, dates in seconds since
// 2001-01-01 UTC: "id" (required), "title", "updatedAt", "messages", "draft",
// "backendID" (only with a bot), "isDM", "archivedAt" (only when archived) and
// "isUnread". The older "dmBackendID" (a DM of that bot, overriding "backendID"
// and "isDM") and the older title "New conversation" are read, never written.
// What the last write of a chat file made of its messages, chunk by chunk of
// the message list: the next write of the chat encodes only the chunks that
// changed since (the one a streaming reply grows in), and copies the rest.
// For one writer at a time.
struct ChatFileCache
{
    using Chunk = std::pair<MessageList::ChunkHandle, QByteArray>;
    std::vector<Chunk> chunks;
    // What the last write replaced, for its owner to let go of where it chooses.
    std::vector<Chunk> replaced;
};

struct Chat
{
    static inline const QString defaultTitle = QStringLiteral("New chat");

    QString id;
    QString title = defaultTitle;
    // The last message's time whenever there are messages.
    QDateTime updatedAt;
    ChatMessages messages;
    // As typed; may be blank.
    QString draft;
    std::optional<BackendID> backendID;
    // The direct chat of `backendID`; meaningful only with a bot.
    bool isDM = false;
    std::optional<QDateTime> archivedAt;
    bool isUnread = false;
    // Never stored; filled on copies by the conversation store.
    std::optional<QString> sessionID;

    [[nodiscard]] bool isArchived() const { return archivedAt.has_value(); }
    [[nodiscard]] bool canArchive() const { return !archivedAt && !messages.isEmpty(); }
    [[nodiscard]] bool hasDraft() const { return !draft.trimmed().isEmpty(); }
    [[nodiscard]] std::optional<ChatRecipient> recipient() const;
    // The title shown in the sidebar.
    [[nodiscard]] QString displayTitle(const QList<BackendConfiguration> &configurations) const;

    // `title` unless it is the default; then the draft's first line without
    // mentions and the @-query being typed, at most 48 characters, or the default.
    [[nodiscard]] static QString provisionalTitle(const QString &title, const QString &draft,
                                                  const QList<BackendConfiguration> &configurations);
    // From the first user message only: its text without mentions (or with
    // links turned into labels when nothing else is left), at most 48
    // characters; the default when that is empty.
    [[nodiscard]] static QString titleFromMessages(const MessageList &messages,
                                                   const QList<BackendConfiguration> &configurations);

    // Dates follow the current JsonDateScope; the chat file's helpers below set it.
    [[nodiscard]] QJsonObject toJson() const;
    // Every member of toJson() but the messages.
    [[nodiscard]] QJsonObject toJsonWithoutMessages() const;
    [[nodiscard]] static Chat fromJson(const JsonNode &node);

    // The chat file's bytes. Throws EncodingError.
    [[nodiscard]] static QByteArray encodeFile(const Chat &chat);
    // The same bytes handed to `sink` a message at a time, so a long chat is
    // never whole in memory a second time. Throws EncodingError.
    static void encodeFile(const Chat &chat, const ByteSink &sink);
    // The same bytes, with what `cache` kept of the last write, which it then
    // holds for this one.
    static void encodeFile(const Chat &chat, const ByteSink &sink, ChatFileCache &cache);
    // Throws DecodingError when the bytes are not a readable chat.
    [[nodiscard]] static Chat decodeFile(const QByteArray &bytes);
    // As decodeFile, but the messages stay encoded until first read (see
    // ChatMessages) unless they may have attachments. Only the last message
    // is decoded, for `updatedAt`; damage elsewhere in the messages shows
    // when they are read. The file written back from such a chat keeps their
    // text unchanged until they change.
    [[nodiscard]] static Chat decodeStoredFile(const QByteArray &bytes);
    // As decodeStoredFile, the bytes read from `directory`/`fileName`; the
    // messages left undecoded are not kept but read from the file again when
    // first asked for (see ChatMessages::inFile). The bytes may go at once.
    [[nodiscard]] static Chat decodeStoredFile(const QByteArray &bytes, const QString &directory,
                                               const QString &fileName);
    // The text of the messages in the chat file at `path`, as decodeStoredFile
    // finds it; none when the file cannot be read or its messages not found.
    [[nodiscard]] static std::optional<QByteArray> storedMessagesText(const QString &path);

    // All ten fields, `sessionID` included.
    friend bool operator==(const Chat &, const Chat &) = default;
};

} // namespace nemba
