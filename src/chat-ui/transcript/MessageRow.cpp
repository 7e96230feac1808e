/*
 * Builds the transcript's rows by pairing each reply with the exchange it answers, and picks the
 * texts worth rendering ahead. Exchanges are first indexed by the id of their reply; rowsFrom()
 * then looks up each message that is not the user's in that index. The same templates serve stored
 * exchanges and the live projection, which differ only in how a reply id and a row's exchange are
 * obtained.
 */
#include "MessageRow.h"

#include "InlineMarkdownContent.h"

#include <QHash>

namespace nemba {

namespace {

// Counts passages, not replies: one reply split by images can give several.
constexpr qsizetype kMaxTextsToPrepare = 8;
constexpr qsizetype kSpareRows = 64;

// Most rows keep their messages between rebuilds: equal shared strings need no comparing.
bool sameMessage(const ChatMessage &a, const ChatMessage &b)
{
    // The same buffer and length prove equal text without reading it. Any difference in these
    // fields leads to the full comparison below.
    if (a.content.constData() == b.content.constData() && a.content.size() == b.content.size() && a.id == b.id
        && a.isStreaming == b.isStreaming && a.isSending == b.isSending && a.wasInterrupted == b.wasInterrupted) {
        // This path bypasses ChatMessage's own operator==, so a field added there has to be
        // compared here as well.
        return a.origin == b.origin && a.createdAt == b.createdAt && a.delegationIDs == b.delegationIDs
            && a.delegationTurnIDs == b.delegationTurnIDs && a.awaitsDelegationResult == b.awaitsDelegationResult
            && a.attachments == b.attachments;
    }
    return a == b;
}

} // namespace

bool operator==(const MessageRow &a, const MessageRow &b)
{
    return sameMessage(a.message, b.message) && a.exchange == b.exchange && a.isLatest == b.isLatest;
}

// Uses the same equality as the rows, so a message counts as unchanged here exactly when it would
// in a row.
qsizetype transcriptRows::commonStart(const MessageList &a, const MessageList &b)
{
    return a.sameStart(b, sameMessage);
}

// Searches from the end: for messages from the user, the manager and the manager again, the second
// manager message is the reply. An exchange with only user messages has none.
std::optional<QString> transcriptRows::replyID(const Exchange &exchange)
{
    for (auto message = exchange.messages.crbegin(); message != exchange.messages.crend(); ++message) {
        if (message->origin.kind() != MessageOrigin::Kind::user)
            return message->id;
    }
    return std::nullopt;
}

namespace {

// Each exchange's place by `replyOf(index)`, the first of an id.
template <typename ReplyOf>
transcriptRows::ExchangesByReply byReplyOf(qsizetype count, ReplyOf replyOf)
{
    transcriptRows::ExchangesByReply byReply;
    for (qsizetype i = 0; i < count; ++i) {
        // Exchanges without a reply get no entry, and a later exchange with the same reply id does
        // not replace the first.
        if (const std::optional<QString> id = replyOf(i); id && !byReply.contains(*id))
            byReply.insert(*id, i);
    }
    return byReply;
}

// The rows of the messages from `from` on, a reply's exchange `exchangeAt(index)`.
template <typename ExchangeAt>
QList<MessageRow> rowsOf(const MessageList &messages, const transcriptRows::ExchangesByReply &byReply,
                         qsizetype from, ExchangeAt exchangeAt)
{
    QList<MessageRow> rows;
    // A whole list becomes the model's rows, to which each send appends two:
    // room for them saves moving every row of a long chat into a new block.
    rows.reserve(messages.size() - from + (from == 0 ? kSpareRows : 0));
    for (qsizetype i = from; i < messages.size(); ++i) {
        const ChatMessage &message = messages.at(i);
        // The latest row is judged by the whole list, not by `from`. When a message is appended,
        // the row that was last before changes too, so a caller has to start at that row to
        // refresh it.
        MessageRow row{message, std::nullopt, i == messages.size() - 1};
        if (message.origin.kind() != MessageOrigin::Kind::user) {
            // -1 stands for no exchange, as 0 is a valid place. Such a reply keeps an empty
            // exchange.
            if (const qsizetype exchange = byReply.value(message.id, -1); exchange >= 0)
                row.exchange = exchangeAt(exchange);
        }
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace

transcriptRows::ExchangesByReply transcriptRows::exchangesByReply(const QList<SharedExchange> &exchanges)
{
    return byReplyOf(exchanges.size(), [&](qsizetype i) { return replyID(*exchanges.at(i)); });
}

transcriptRows::ExchangesByReply transcriptRows::exchangesByReply(const LiveExchangeProjection &exchanges)
{
    return byReplyOf(exchanges.size(), [&](qsizetype i) { return exchanges.replyID(i); });
}

// byReply holds places in `exchanges`, so it must have been made from a list with the same order.
QList<MessageRow> transcriptRows::rowsFrom(const MessageList &messages, const QList<SharedExchange> &exchanges,
                                       const ExchangesByReply &byReply, qsizetype from)
{
    return rowsOf(messages, byReply, from, [&](qsizetype i) { return RowExchange(exchanges.at(i)); });
}

QList<MessageRow> transcriptRows::rowsFrom(const MessageList &messages, const LiveExchangeProjection &exchanges,
                                       const ExchangesByReply &byReply, qsizetype from)
{
    return rowsOf(messages, byReply, from, [&](qsizetype i) { return RowExchange(exchanges, i); });
}

QList<MessageRow> transcriptRows::rows(const MessageList &messages, const QList<Exchange> &exchanges)
{
    QList<SharedExchange> shared;
    shared.reserve(exchanges.size());
    // Copies each exchange once into shared ownership, the form the overload above works with.
    for (const Exchange &exchange : exchanges)
        shared.append(std::make_shared<const Exchange>(exchange));
    return rowsFrom(messages, shared, exchangesByReply(shared));
}

namespace {

// The newest finished replies of the manager that show any text, newest first,
// until `each` has been given kMaxTextsToPrepare passages.
template<typename Each>
QStringList newestReplyTexts(const MessageList &messages, Each &&each)
{
    QStringList texts;
    for (auto message = messages.crbegin(); message != messages.crend() && texts.size() < kMaxTextsToPrepare;
         ++message) {
        // Streaming replies are left out because their text still changes, and a rendering of it
        // would soon be out of date.
        if (message->origin.kind() != MessageOrigin::Kind::manager || message->isStreaming
            || QStringView(message->content).trimmed().isEmpty()) {
            continue;
        }
        texts += each(*message);
    }
    // The limit is tested only between replies: with 6 passages gathered and 5 more from the next
    // reply, 11 are cut to 8. Passages of one reply stay in text order.
    texts.resize(std::min(texts.size(), kMaxTextsToPrepare));
    return texts;
}

} // namespace

QStringList transcriptRows::textsToPrepare(const MessageList &messages)
{
    return newestReplyTexts(messages, [](const ChatMessage &message) {
        return InlineMarkdownContent::make(message.content, message.attachments).markdownTexts();
    });
}

// Gives the same result as textsToPrepare() but splits only replies that are new or changed since
// the last call.
QStringList transcriptRows::TextsToPrepare::of(const MessageList &messages)
{
    QHash<QString, Known> known;
    QStringList texts = newestReplyTexts(messages, [&](const ChatMessage &message) {
        // The kept copy holds on to its string buffer, so an equal address cannot belong to
        // another text that reused the memory.
        const auto kept = m_known.constFind(message.id);
        // A finished reply's text is the same shared string from one list to the next.
        if (kept != m_known.cend() && kept->content.constData() == message.content.constData()
            && kept->content.size() == message.content.size() && kept->attachments == message.attachments) {
            return known.insert(message.id, *kept)->texts;
        }
        Known made{message.content, message.attachments,
                   InlineMarkdownContent::make(message.content, message.attachments).markdownTexts()};
        return known.insert(message.id, std::move(made))->texts;
    });
    // Replaced only now, since the lambda reads the old entries during the walk. Replies not
    // reached this time drop out, which keeps the store from growing with the chat.
    m_known = std::move(known);
    return texts;
}

// A message that is not being sent gets the default state, even if progress still lists its
// attachments.
AttachmentSendState transcriptRows::delivery(const ChatMessage &message, const QMap<QString, double> &progress)
{
    AttachmentSendState state;
    if (!message.isSending)
        return state;
    state.isSending = true;
    for (const FileReference &attachment : message.attachments) {
        // An attachment without reported progress gets no entry instead of a 0, so readers can
        // tell the two apart.
        if (const auto found = progress.constFind(attachment.id); found != progress.cend())
            state.progress.insert(attachment.id, *found);
    }
    return state;
}

} // namespace nemba
