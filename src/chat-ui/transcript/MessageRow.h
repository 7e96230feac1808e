#pragma once

#include "ChatMessage.h"
#include "ChatTimeline.h"
#include "Exchange.h"
#include "ExchangeProjection.h"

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
// rebuild, exchanges are large and mostly absent. A row of a live projection's
// exchange names it by place and stamp and reads it from the projection when
// asked, so that the projection alone decides which exchanges stay made (a
// long chat's every exchange would cost more than its messages); such rows are
// equal when their stamps are. Writing through it copies the exchange first,
// unless the row alone holds a copy of its own.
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
    // The projection's exchange at `index`, read from it when asked.
    RowExchange(const LiveExchangeProjection &projection, qsizetype index)
        : m_source(projection.source())
        , m_index(index)
        , m_stamp(projection.stamp(index))
    {
    }

    [[nodiscard]] bool has_value() const { return m_exchange != nullptr || m_source != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Reading a named exchange this way keeps it with the row; shared() and
    // toOptional() read it without keeping it.
    [[nodiscard]] const Exchange &operator*() const { return *read(); }
    [[nodiscard]] const Exchange *operator->() const { return read(); }
    [[nodiscard]] Exchange &operator*() { return *detached(); }
    [[nodiscard]] Exchange *operator->() { return detached(); }
    // The exchange, none when the projection no longer has its value.
    [[nodiscard]] SharedExchange shared() const
    {
        return m_exchange || !m_source ? m_exchange : m_source->exchange(m_index, m_stamp);
    }
    [[nodiscard]] std::optional<Exchange> toOptional() const
    {
        const SharedExchange exchange = shared();
        return exchange ? std::optional(*exchange) : std::nullopt;
    }

    friend bool operator==(const RowExchange &a, const RowExchange &b)
    {
        if (a.m_source && a.m_source == b.m_source)
            return a.m_stamp == b.m_stamp;
        if (a.m_exchange && a.m_exchange == b.m_exchange)
            return true;
        if (a.has_value() != b.has_value())
            return false;
        const SharedExchange x = a.shared();
        const SharedExchange y = b.shared();
        return x == y || (x && y && *x == *y);
    }

private:
    const Exchange *read() const
    {
        if (!m_exchange && m_source) {
            m_exchange = m_source->exchange(m_index, m_stamp);
            if (!m_exchange)
                m_exchange = std::make_shared<const Exchange>();
        }
        return m_exchange.get();
    }
    Exchange *detached()
    {
        if (has_value() && (!m_own || m_exchange.use_count() > 1)) {
            auto own = std::make_shared<Exchange>(*read());
            m_own = own.get();
            m_exchange = std::move(own);
            m_source = nullptr;
        }
        return has_value() ? m_own : nullptr;
    }

    mutable SharedExchange m_exchange;
    // The projection the exchange is read from when not held, and its
    // place and stamp there.
    std::shared_ptr<const ExchangeSource> m_source;
    qsizetype m_index = -1;
    quint64 m_stamp = 0;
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
[[nodiscard]] ExchangesByReply exchangesByReply(const LiveExchangeProjection &exchanges);
// The id `exchangesByReply` files the exchange under, if any.
[[nodiscard]] std::optional<QString> replyID(const Exchange &exchange);
// The rows of the messages from `from` on, paired through `byReply` with `exchanges`.
[[nodiscard]] QList<MessageRow> rowsFrom(const MessageList &messages, const QList<SharedExchange> &exchanges,
                                     const ExchangesByReply &byReply, qsizetype from = 0);
[[nodiscard]] QList<MessageRow> rowsFrom(const MessageList &messages, const LiveExchangeProjection &exchanges,
                                     const ExchangesByReply &byReply, qsizetype from = 0);

// How many messages at the start of both lists are equal.
[[nodiscard]] qsizetype commonStart(const MessageList &a, const MessageList &b);

// The Markdown passages of the newest finished replies of the manager, newest
// reply first, at most 8: what the pane has rendered ahead of display.
[[nodiscard]] QStringList textsToPrepare(const MessageList &messages);

// textsToPrepare kept between calls: a reply's passages are found again only
// when its text or attachments changed. The pane asks at every streamed
// update, and finding a reply's images reads its whole text.
class TextsToPrepare
{
public:
    [[nodiscard]] QStringList of(const MessageList &messages);

private:
    struct Known
    {
        QString content;
        QList<FileReference> attachments;
        QStringList texts;
    };
    QHash<QString, Known> m_known;
};

// A message being sent shows the progress of those attachments that have any;
// otherwise the idle state.
[[nodiscard]] AttachmentSendState delivery(const ChatMessage &message, const QMap<QString, double> &progress);

} // namespace transcriptRows

} // namespace nemba
