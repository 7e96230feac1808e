/*
 * Encodes a chat to its JSON file, reads it back and works out its title. On writing, the messages
 * go out in chunks whose bytes a ChatFileCache can keep for the next save. On reading,
 * StructureScanner finds the messages array in the raw bytes, so that decodeHead can decode the
 * other members and the last message and leave the rest as text; where that is not possible,
 * decodeFile decodes everything. Both directions must use the same date coding, set by a
 * JsonDateScope around the work.
 */
#include "Chat.h"

#include "AgentMention.h"
#include "foundation/data/JsonStream.h"
#include "services/SerialFileWriter.h"
#include "services/WireHelpers.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace nemba {

namespace {

constexpr qsizetype kTitleLimit = 48;
const QString kOlderDefaultTitle = QStringLiteral("New conversation");

// Where the top-level "messages" array of a chat file's text is, found by
// following the JSON's structure without making any value.
struct MessagesText
{
    // From its '[' to one past its ']'.
    qsizetype from = 0;
    qsizetype to = 0;
    // 0 for an empty array; lastFrom and lastTo then stay 0 and mark no element.
    qsizetype count = 0;
    // The last element's text.
    qsizetype lastFrom = 0;
    qsizetype lastTo = 0;
};

// Each take or skip method that succeeds leaves m_at just past what it accepted. Scanning bytes
// works because JSON's brackets and quotes are ASCII and never occur inside a multi-byte UTF-8
// character. A scanner serves one findMessages call, as m_at is not set back.
class StructureScanner
{
public:
    explicit StructureScanner(QByteArrayView text)
        : m_text(text)
    {
    }

    // None when the text is not one object, names "messages" twice or in an
    // escaped form, or holds them as anything but an array: the full decoder
    // then has the last word.
    std::optional<MessagesText> findMessages()
    {
        std::optional<MessagesText> found;
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            while (true) {
                const qsizetype keyFrom = m_at + 1;
                if (!skipString())
                    return std::nullopt;
                const QByteArrayView key = m_text.sliced(keyFrom, m_at - 1 - keyFrom);
                if (key.contains('\\'))
                    return std::nullopt;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                if (key == QByteArrayView("messages")) {
                    if (found)
                        return std::nullopt;
                    found = scanArray();
                    if (!found)
                        return std::nullopt;
                } else if (!skipValue()) {
                    return std::nullopt;
                }
                skipSpace();
                if (take(','))
                    skipSpace();
                else if (take('}'))
                    break;
                else
                    return std::nullopt;
            }
        }
        skipSpace();
        if (m_at != m_text.size())
            return std::nullopt;
        return found;
    }

private:
    std::optional<MessagesText> scanArray()
    {
        MessagesText found;
        found.from = m_at;
        if (!take('['))
            return std::nullopt;
        skipSpace();
        if (!take(']')) {
            while (true) {
                // Overwritten for each element, so the last one's bounds remain. A comma before
                // "]" fails, because skipValue takes no closing bracket as a value.
                found.lastFrom = m_at;
                if (!skipValue())
                    return std::nullopt;
                found.lastTo = m_at;
                ++found.count;
                skipSpace();
                if (take(','))
                    skipSpace();
                else if (take(']'))
                    break;
                else
                    return std::nullopt;
            }
        }
        found.to = m_at;
        return found;
    }

    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    void skipSpace()
    {
        while (m_at < m_text.size()
               && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }

    // At a '"': past the closing one, the one no odd run of backslashes escapes.
    bool skipString()
    {
        if (!take('"'))
            return false;
        const char *const data = m_text.data();
        const qsizetype size = m_text.size();
        while (m_at < size) {
            const void *quote = std::memchr(data + m_at, '"', size_t(size - m_at));
            if (!quote)
                return false;
            const qsizetype at = static_cast<const char *>(quote) - data;
            // Counts the backslashes right before the quote: one, as in \", escapes it and the
            // search goes on; two, as in \\", are an escaped backslash and the quote closes the
            // string. The count stops at m_at, so it never reaches back past the opening quote or
            // an earlier escaped one.
            qsizetype backslashes = 0;
            while (at - backslashes > m_at && data[at - backslashes - 1] == '\\')
                ++backslashes;
            m_at = at + 1;
            if (backslashes % 2 == 0)
                return true;
        }
        return false;
    }

    // One value of any kind, its brackets matched; scalars are checked by the decoder.
    bool skipValue()
    {
        // The closing brackets still awaited, innermost last. Keeping them here instead of
        // recursing stops deep nesting from using up the call stack.
        std::vector<char> closers;
        do {
            if (m_at >= m_text.size())
                return false;
            const char c = m_text[m_at];
            if (c == '"') {
                if (!skipString())
                    return false;
            } else if (c == '{' || c == '[') {
                closers.push_back(c == '{' ? '}' : ']');
                ++m_at;
            } else if (c == '}' || c == ']') {
                if (closers.empty() || closers.back() != c)
                    return false;
                closers.pop_back();
                ++m_at;
            } else if (closers.empty()) {
                // A number or literal ends at what follows it.
                const qsizetype from = m_at;
                while (m_at < m_text.size() && !QByteArrayView(",}] \n\r\t").contains(m_text[m_at]))
                    ++m_at;
                return m_at > from;
            } else {
                // Inside brackets only strings and brackets matter, so commas, colons and scalars
                // are passed byte by byte. {"a":[1,2]} pushes "}" then "]" and ends when both are
                // popped.
                ++m_at;
            }
        } while (!closers.empty());
        return true;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

} // namespace

std::optional<ChatRecipient> Chat::recipient() const
{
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
    // Any title but the default counts as given and wins over the draft. With the default title,
    // the draft "Fix build @An" is cut down to "Fix build".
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
    if (text.isEmpty())
        text = AgentMention::rewriteMentionRanges(first->content).trimmed();
    if (text.isEmpty())
        return defaultTitle;
    return previewLine(text, kTitleLimit);
}

QJsonObject Chat::toJson() const
{
    QJsonObject object = toJsonWithoutMessages();
    object.insert(QStringLiteral("messages"), toJsonValue(messages.list(), {QStringLiteral("messages")}));
    return object;
}

// Leaves the messages out so that encodeFile can stream them. A member added here is lost on
// loading unless fromJson reads it too.
QJsonObject Chat::toJsonWithoutMessages() const
{
    JsonWriter writer;
    writer.set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("updatedAt"), updatedAt)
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
    chat.id = object.required<QString>(QStringLiteral("id"));
    chat.title = object.optional<QString>(QStringLiteral("title")).value_or(defaultTitle);
    // provisionalTitle tells an unnamed chat by comparing with defaultTitle, so this stored text
    // must be turned into it or it would pass for a given title.
    if (chat.title == kOlderDefaultTitle)
        chat.title = defaultTitle;
    chat.messages = object.optional<MessageList>(QStringLiteral("messages")).value_or(MessageList());
    const auto storedUpdatedAt = object.optional<QDateTime>(QStringLiteral("updatedAt"));
    // The last message's time wins over the stored one. An empty chat takes the stored time, or
    // the present when there is none.
    if (!chat.messages.isEmpty())
        chat.updatedAt = chat.messages.constLast().createdAt;
    else
        chat.updatedAt = storedUpdatedAt.value_or(QDateTime::currentDateTimeUtc());
    chat.draft = object.optional<QString>(QStringLiteral("draft")).value_or(QString());
    // dmBackendID alone makes the chat a direct one, whatever backendID and isDM say. toJson
    // writes only the other two, so saving replaces this form.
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
    QByteArray file;
    encodeFile(chat, [&file](QByteArrayView bytes) { file.append(bytes); });
    return file;
}

void Chat::encodeFile(const Chat &chat, const ByteSink &sink)
{
    ChatFileCache none;
    encodeFile(chat, sink, none);
}

// Reuses the bytes of each chunk whose handle still equals the cached one and encodes the others.
// Pairs no longer valid are moved to cache.replaced rather than destroyed here.
void Chat::encodeFile(const Chat &chat, const ByteSink &sink, ChatFileCache &cache)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    const QString messagesKey = QStringLiteral("messages");
    const QJsonObject head = chat.toJsonWithoutMessages();
    JsonStream stream(sink);
    stream.beginObject(JsonStream::membersBefore(head, messagesKey));
    stream.beginMember(messagesKey);
    if (const std::optional<QByteArray> stored = chat.messages.storedText()) {
        // Messages never decoded (or not decodable) go back as they were read.
        std::move(cache.chunks.begin(), cache.chunks.end(), std::back_inserter(cache.replaced));
        cache.chunks.clear();
        stream.encoded(*stored);
    } else {
        const MessageList &messages = chat.messages;
        const qsizetype chunks = messages.chunkTotal();
        if (cache.chunks.size() > size_t(chunks)) {
            // With 5 cached chunks and a list that now has 3, chunks 3 and 4 go to replaced. When
            // the list has grown instead, the resize below adds empty pairs.
            std::move(cache.chunks.begin() + chunks, cache.chunks.end(), std::back_inserter(cache.replaced));
            cache.chunks.erase(cache.chunks.begin() + chunks, cache.chunks.end());
        }
        cache.chunks.resize(size_t(chunks));
        stream.beginArray();
        for (qsizetype c = 0; c < chunks; ++c) {
            auto &[kept, bytes] = cache.chunks[size_t(c)];
            MessageList::ChunkHandle handle = messages.chunkHandle(c);
            if (!(kept == handle) || bytes.isEmpty()) {
                // The chunk's messages as elements of an array, without its brackets.
                QByteArray made;
                JsonStream elements([&made](QByteArrayView piece) { made.append(piece); });
                elements.beginArray();
                // Right only while all chunks before this one are full: chunk 2 starts at message
                // 2 * kChunkSize.
                const qsizetype first = c * MessageList::kChunkSize;
                for (qsizetype i = first; i < first + handle.count(); ++i)
                    elements.value(toJsonValue(messages.at(i), {messagesKey, QStringLiteral("Index %1").arg(i)}));
                elements.endArray();
                // The old pair must be moved out before bytes and kept are assigned, or its
                // contents would be lost here.
                cache.replaced.emplace_back(std::move(kept), std::move(bytes));
                // Cuts off the "[" and "]", so "[1,2]" is kept as "1,2" and can stand among other
                // chunks in one array.
                bytes = made.sliced(1, made.size() - 2);
                kept = std::move(handle);
            }
            stream.encoded(bytes);
        }
        stream.endArray();
    }
    stream.members(JsonStream::membersAfter(head, messagesKey));
    stream.endObject();
}

Chat Chat::decodeFile(const QByteArray &bytes)
{
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    return decodeJson<Chat>(bytes);
}

namespace {

// The chat of a file's bytes with its messages left undecoded where they may
// be, and where they are in the bytes; none for that place when the whole
// file was decoded.
std::pair<Chat, std::optional<MessagesText>> decodeHead(const QByteArray &bytes)
{
    const std::optional<MessagesText> found = StructureScanner(bytes).findMessages();
    if (!found || found->count == 0)
        return {Chat::decodeFile(bytes), std::nullopt};
    const QByteArrayView text = QByteArrayView(bytes).sliced(found->from, found->to - found->from);
    if (ChatMessages::mayNameAttachments(text))
        return {Chat::decodeFile(bytes), std::nullopt};
    // Puts an empty array in place of the messages and decodes what remains, so the other members
    // are read as usual. An error in a message before the last one therefore does not show here.
    Chat chat = Chat::decodeFile(bytes.left(found->from) + "[]" + bytes.sliced(found->to));
    // The scope inside decodeFile has ended by now, and the last message's dates need the same
    // coding.
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    const QByteArray lastText = bytes.sliced(found->lastFrom, found->lastTo - found->lastFrom);
    const ChatMessage last = JsonNode(parseJson(lastText),
                                      CodingPath{QStringLiteral("messages"),
                                                 QStringLiteral("Index %1").arg(found->count - 1)})
                                 .decode<ChatMessage>();
    // fromJson saw an empty list and took the stored time or the present, so the last message's
    // time is set here to match a full decode.
    chat.updatedAt = last.createdAt;
    return {std::move(chat), found};
}

} // namespace

Chat Chat::decodeStoredFile(const QByteArray &bytes)
{
    auto [chat, found] = decodeHead(bytes);
    if (found) {
        const QByteArrayView text = QByteArrayView(bytes).sliced(found->from, found->to - found->from);
        chat.messages = ChatMessages::stored(bytes, text, found->count);
    }
    // chat is a structured binding, which a plain return would copy, so the move has to be written
    // out.
    return std::move(chat);
}

Chat Chat::decodeStoredFile(const QByteArray &bytes, const QString &directory, const QString &fileName)
{
    auto [chat, found] = decodeHead(bytes);
    if (found)
        chat.messages = ChatMessages::inFile(directory, fileName, found->count, found->to - found->from);
    return std::move(chat);
}

// Reads the whole file anew and scans it, so the result is what the disk holds now. None covers a
// file that does not open, one above largestStoredFileSize and one in which the scanner finds no
// array; an empty array is still returned as text.
std::optional<QByteArray> Chat::storedMessagesText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() > largestStoredFileSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::optional<MessagesText> found = StructureScanner(bytes).findMessages();
    if (!found)
        return std::nullopt;
    return bytes.sliced(found->from, found->to - found->from);
}

} // namespace nemba
