/*
 * Holds a chat's messages either as a plain list or as stored JSON that is decoded when the list
 * is first asked for. Size, length and attachments are answered without decoding, while `list` and
 * `edit` force it. The stored form is shared through a pointer, so its holders decode once between
 * them, and `edit` moves one holder over to a list of its own. Text that fails to decode is kept
 * for writing back, and messages that can't be read again make `storedText` throw.
 */
#include "ChatMessages.h"

#include "Chat.h"

#include "foundation/system/Log.h"
#include "services/StorageRoots.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <mutex>
#include <string_view>

namespace nemba {

// `textLock` guards the bytes and the file name against `text` running beside `decode`. `list` and
// `unreadable` are written inside the `call_once` and may be read only after `decode` returns or
// `decoded` is seen true.
struct ChatMessages::Stored
{
    // The file's bytes and where the messages are in them; let go once they
    // decode, so a decoded chat does not keep its file in memory too.
    QMutex textLock;
    QByteArray file;
    qsizetype from = 0;
    qsizetype length = 0;
    // Answers `size` until decoding is done; not checked against the decoded list.
    qsizetype count = 0;
    // Or, with no bytes, the chat file the messages are read from again.
    QString directory;
    QString fileName;

    std::once_flag once;
    std::atomic<bool> decoded = false;
    bool unreadable = false;
    MessageList list;

    // Null once decoded, or when the file no longer gives the messages.
    [[nodiscard]] QByteArray text()
    {
        QMutexLocker lock(&textLock);
        if (!file.isNull())
            return file.sliced(from, length);
        if (fileName.isEmpty())
            return {};
        // A failed read becomes a null array, which callers tell from real text with `isNull`.
        return Chat::storedMessagesText(directory + u'/' + fileName).value_or(QByteArray());
    }

    const MessageList &decode()
    {
        std::call_once(once, [this] {
            // Set here because the first reader may come long after the chat file helpers, with
            // their own scope, have returned.
            JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
            // `text` takes and releases `textLock` itself. Holding the lock around this call would
            // deadlock, since the mutex is not recursive.
            const QByteArray read = text();
            try {
                if (read.isNull()) {
                    // Marks the empty list as a loss, so that `storedText` throws and a write
                    // doesn't replace the messages with none.
                    unreadable = true;
                    logWarning(QStringLiteral("the chat file %1 no longer holds the messages read from it at start; "
                                              "the chat shows none")
                                   .arg(fileName),
                               lcStorage());
                } else {
                    list = JsonNode(parseJson(read), CodingPath{QStringLiteral("messages")}).decode<MessageList>();
                }
                QMutexLocker lock(&textLock);
                file = QByteArray();
                fileName.clear();
            } catch (const DecodingError &error) {
                unreadable = true;
                list = MessageList();
                // Kept to be written back as they are: a copy of their own,
                // so one damaged chat does not hold on to every chat's bytes.
                QMutexLocker lock(&textLock);
                file = read;
                // The offsets now refer to the kept slice: messages that lay at 1200 for 300 bytes
                // become 0 and 300.
                from = 0;
                length = read.size();
                fileName.clear();
                logWarning(QStringLiteral("the stored messages of a chat are damaged at %1: %2; the chat shows none "
                                          "and its file keeps them as they are")
                               .arg(error.pathText(), error.debugDescription()),
                           lcStorage());
            }
            // Comes last, so a reader that sees true also sees the finished list. It is set after
            // a failure too: it means the attempt is over, and `unreadable` tells how it went.
            decoded.store(true, std::memory_order_release);
        });
        return list;
    }
};

ChatMessages ChatMessages::stored(const QByteArray &file, QByteArrayView text, qsizetype count)
{
    Q_ASSERT(!mayNameAttachments(text));
    ChatMessages messages;
    messages.m_stored = std::make_shared<Stored>();
    messages.m_stored->file = file;
    // `text` must be a view into the buffer of `file` itself, as the offset is a pointer
    // difference; a view into a copy would give a meaningless one.
    messages.m_stored->from = text.data() - file.constData();
    messages.m_stored->length = text.size();
    messages.m_stored->count = count;
    return messages;
}

// There is no text here to check for attachments, so the caller must have done it: `attachments`
// reports none until the list is decoded.
ChatMessages ChatMessages::inFile(const QString &directory, const QString &fileName, qsizetype count,
                                  qsizetype length)
{
    ChatMessages messages;
    messages.m_stored = std::make_shared<Stored>();
    messages.m_stored->directory = directory;
    messages.m_stored->fileName = fileName;
    messages.m_stored->length = length;
    messages.m_stored->count = count;
    return messages;
}

bool ChatMessages::mayNameAttachments(QByteArrayView text)
{
    // Every message is written with the key, almost always as an empty list.
    const std::string_view all(text.data(), size_t(text.size()));
    constexpr std::string_view key = "attachments";
    constexpr std::string_view none = "attachments\":[]";
    for (size_t at = all.find(key); at != std::string_view::npos; at = all.find(key, at + key.size())) {
        // Errs towards true: `"attachments": []` with a space, or the bare word in a message's
        // content, also counts.
        if (all.substr(at, none.size()) != none)
            return true;
    }
    return all.find("\\u") != std::string_view::npos;
}

QList<FileReference> ChatMessages::attachments() const
{
    QList<FileReference> references;
    if (m_stored && !m_stored->decoded.load(std::memory_order_acquire))
        return references;
    for (const ChatMessage &message : list())
        references.append(message.attachments);
    return references;
}

const MessageList &ChatMessages::list() const
{
    return m_stored ? m_stored->decode() : m_list;
}

MessageList &ChatMessages::edit()
{
    if (m_stored) {
        // Taken before the reset, which may free the shared state. Other holders keep that state
        // and don't see the edits.
        m_list = m_stored->decode();
        m_stored.reset();
    }
    return m_list;
}

qsizetype ChatMessages::size() const
{
    if (!m_stored)
        return m_list.size();
    // For damaged messages the answer changes on decoding, say from 12 to 0.
    if (m_stored->decoded.load(std::memory_order_acquire))
        return m_stored->list.size();
    return m_stored->count;
}

qsizetype ChatMessages::storedLength() const
{
    if (!m_stored || m_stored->decoded.load(std::memory_order_acquire))
        return 0;
    return m_stored->length;
}

// Text means copy it as it is, nullopt means encode `list`, and the exception stops the write.
// Damaged messages still give their text after decoding.
std::optional<QByteArray> ChatMessages::storedText() const
{
    if (!m_stored)
        return std::nullopt;
    QByteArray text = m_stored->text();
    if (!text.isNull())
        return text;
    // Decoded meanwhile (the text let go): the list is there to encode.
    if (m_stored->decoded.load(std::memory_order_acquire) && !m_stored->unreadable)
        return std::nullopt;
    throw EncodingError(CodingPath{QStringLiteral("messages")},
                        QStringLiteral("the messages this chat was read with can no longer be read from its file"));
}

bool ChatMessages::isDecoded() const
{
    return !m_stored || m_stored->decoded.load(std::memory_order_acquire);
}

bool ChatMessages::decodes() const
{
    if (!m_stored)
        return true;
    const QByteArray text = m_stored->decoded.load(std::memory_order_acquire) ? QByteArray() : m_stored->text();
    // Decoded meanwhile, or left in a file that no longer gives it.
    if (text.isNull())
        return m_stored->decoded.load(std::memory_order_acquire) && !m_stored->unreadable;
    JsonDateScope scope(JsonDateCoding::secondsSinceReferenceDate);
    // A trial run: the result is dropped and the shared state stays undecoded.
    try {
        (void)JsonNode(parseJson(text), CodingPath{QStringLiteral("messages")}).decode<MessageList>();
        return true;
    } catch (const DecodingError &) {
        return false;
    }
}

bool ChatMessages::isUnreadable() const
{
    // False until a decode has been tried, so damage nobody has run into yet doesn't show here.
    return m_stored && m_stored->decoded.load(std::memory_order_acquire) && m_stored->unreadable;
}

bool ChatMessages::isSharedWith(const ChatMessages &other) const
{
    // Compares identity, not content: a stored chat and an edited copy of it are not shared, even
    // with equal messages.
    if (m_stored || other.m_stored)
        return m_stored == other.m_stored;
    return m_list.isSharedWith(other.m_list);
}

} // namespace nemba
