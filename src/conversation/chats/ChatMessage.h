#pragma once

#include "FileReference.h"
#include "foundation/data/ChunkedList.h"
#include "foundation/data/Json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// Who wrote a chat message. JSON: one key naming the case, its payload an
// object: {"user":{}}, {"manager":{}}, {"backend":{"name":N}}, {"system":{}}.
class MessageOrigin
{
public:
    enum class Kind { user, manager, backend, system };

    [[nodiscard]] static MessageOrigin user() { return MessageOrigin(Kind::user, {}); }
    [[nodiscard]] static MessageOrigin manager() { return MessageOrigin(Kind::manager, {}); }
    [[nodiscard]] static MessageOrigin backend(QString name) { return MessageOrigin(Kind::backend, std::move(name)); }
    [[nodiscard]] static MessageOrigin system() { return MessageOrigin(Kind::system, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The bot's display name of `backend`; empty for the other cases.
    [[nodiscard]] const QString &name() const { return m_name; }

    [[nodiscard]] QJsonObject toJson() const;
    // None or several case keys fail with "Invalid number of keys found, expected one.".
    [[nodiscard]] static MessageOrigin fromJson(const JsonNode &node);

    friend bool operator==(const MessageOrigin &, const MessageOrigin &) = default;

private:
    MessageOrigin(Kind kind, QString name)
        : m_kind(kind)
        , m_name(std::move(name))
    {
    }

    Kind m_kind;
    QString m_name;
};

// One entry of a chat's stored transcript. Identified by `id`.
//
// JSON (inside the chat file, dates as seconds since 2001): the ten keys "id",
// "origin", "content", "isStreaming", "wasInterrupted", "createdAt",
// "delegationIDs", "delegationTurnIDs", "awaitsDelegationResult" and
// "attachments" are always written; `isSending` never is. Every key is optional
// on reading (null counts as missing), a wrong type fails the message, and the
// older "taskIDs" is read when "delegationIDs" is missing.
struct ChatMessage
{
    QString id;
    MessageOrigin origin = MessageOrigin::manager();
    QString content;
    bool isStreaming = false;
    // Attachments still on their way to the bot; held in memory only.
    bool isSending = false;
    bool wasInterrupted = false;
    QDateTime createdAt;
    QStringList delegationIDs;
    // Thread id to the id of the turn of that thread this message waits for or reports.
    QMap<QString, QString> delegationTurnIDs;
    bool awaitsDelegationResult = false;
    QList<FileReference> attachments;

    // `awaitsDelegationResult` defaults to: streaming with at least one delegation.
    [[nodiscard]] static ChatMessage make(QString id, MessageOrigin origin, QString content, bool isStreaming,
                                          bool isSending, bool wasInterrupted, QDateTime createdAt,
                                          QStringList delegationIDs = {}, QMap<QString, QString> delegationTurnIDs = {},
                                          std::optional<bool> awaitsDelegationResult = std::nullopt,
                                          QList<FileReference> attachments = {});

    // A new message id: a random UUID in upper case, 36 characters.
    [[nodiscard]] static QString newID();

    [[nodiscard]] QJsonObject toJson() const;
    // Reads back never streaming and never sending; a stored "isStreaming" only
    // feeds the defaults of `wasInterrupted` and `awaitsDelegationResult`.
    [[nodiscard]] static ChatMessage fromJson(const JsonNode &node);

    // All eleven fields, `isSending` included.
    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

// A chat's messages, oldest first. Copies share their chunks, so the holders
// of a long chat's list pay for what changed, not for the chat's length.
using MessageList = ChunkedList<ChatMessage>;

} // namespace nemba
