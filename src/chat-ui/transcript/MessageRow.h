#pragma once

#include "ChatMessage.h"
#include "ChatTimeline.h"
#include "Exchange.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace nemba {

class AbstractManagerAgent;
class ConversationStore;

// A row's exchange, read like a std::optional but shared between copies of the
// row and with the projection that made it: rows are copied whole on every
// rebuild, exchanges are large and mostly absent. Writing through it copies
// the exchange first, unless the row alone holds a copy of its own.
class RowExchange
{
public:
    RowExchange() = default;
    RowExchange(std::nullopt_t) {}
    RowExchange(Exchange exchange)
        : RowExchange(std::make_shared<const Exchange>(std::move(exchange)))
    {
    }
    RowExchange(SharedExchange exchange)
        : m_exchange(std::move(exchange))
    {
    }

    [[nodiscard]] bool has_value() const { return m_exchange != nullptr; }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] const Exchange &operator*() const { return *m_exchange; }
    [[nodiscard]] const Exchange *operator->() const { return m_exchange.get(); }
    [[nodiscard]] Exchange &operator*() { return *detached(); }
    [[nodiscard]] Exchange *operator->() { return detached(); }
    [[nodiscard]] std::optional<Exchange> toOptional() const
    {
        return m_exchange ? std::optional(*m_exchange) : std::nullopt;
    }

    friend bool operator==(const RowExchange &a, const RowExchange &b)
    {
        if (a.m_exchange == b.m_exchange)
            return true;
        return a.m_exchange && b.m_exchange && *a.m_exchange == *b.m_exchange;
    }

private:
    Exchange *detached()
    {
        if (m_exchange && (!m_own || m_exchange.use_count() > 1)) {
            auto own = std::make_shared<Exchange>(*m_exchange);
            m_own = own.get();
            m_exchange = std::move(own);
        }
        return m_exchange ? m_own : nullptr;
    }

    SharedExchange m_exchange;
    // The exchange when this row made it, as a copy of its own to write to.
    Exchange *m_own = nullptr;
};

// One message of the chat pane's transcript with the exchange it is the reply
// of (never for the user's own messages) and whether it is the newest.
struct MessageRow
{
    ChatMessage message;
    RowExchange exchange;
    bool isLatest = false;

    [[nodiscard]] const QString &id() const { return message.id; }
    [[nodiscard]] std::optional<QDateTime> createdAt() const { return message.createdAt; }
    // Replies, the manager's and system sentences raise both; the user's messages neither.
    [[nodiscard]] bool marksPendingUpdate() const { return message.origin.kind() != MessageOrigin::Kind::user; }
    [[nodiscard]] bool countsAsUnseen() const { return marksPendingUpdate(); }
    [[nodiscard]] ChatTimelineAuthor author() const
    {
        return message.origin.kind() == MessageOrigin::Kind::user ? ChatTimelineAuthor::user
                                                                  : ChatTimelineAuthor::assistant;
    }

    // Field by field, stopping at the first difference.
    friend bool operator==(const MessageRow &a, const MessageRow &b);
};

// The upload state the galleries of one message show.
struct AttachmentSendState
{
    bool isSending = false;
    QMap<QString, double> progress;

    friend bool operator==(const AttachmentSendState &, const AttachmentSendState &) = default;
};

namespace transcriptRows {

// The rows of the agent's messages, each reply paired with the first exchange
// whose last message not from the user it is.
[[nodiscard]] QList<MessageRow> rows(const MessageList &messages, const QList<Exchange> &exchanges);

// Each exchange's place in the list by the id of its last message not from
// the user (the first exchange of an id).
using ExchangesByReply = QHash<QString, qsizetype>;
[[nodiscard]] ExchangesByReply exchangesByReply(const QList<SharedExchange> &exchanges);
// The id `exchangesByReply` files the exchange under, if any.
[[nodiscard]] std::optional<QString> replyID(const Exchange &exchange);
// The rows of the messages from `from` on, paired through `byReply` with `exchanges`.
[[nodiscard]] QList<MessageRow> rowsFrom(const MessageList &messages, const QList<SharedExchange> &exchanges,
                                     const ExchangesByReply &byReply, qsizetype from = 0);

// How many messages at the start of both lists are equal.
[[nodiscard]] qsizetype commonStart(const MessageList &a, const MessageList &b);

// The Markdown passages of the newest finished replies of the manager, newest
// reply first, at most 8: what the pane has rendered ahead of display.
[[nodiscard]] QStringList textsToPrepare(const MessageList &messages);

// A message being sent shows the progress of those attachments that have any;
// otherwise the idle state.
[[nodiscard]] AttachmentSendState delivery(const ChatMessage &message, const QMap<QString, double> &progress);

} // namespace transcriptRows

} // namespace nemba
