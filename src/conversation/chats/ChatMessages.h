#pragma once

#include "ChatMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace nemba {

// A chat's messages. Those of a chat read from its file may stay undecoded
// until something first reads them, held as the file's text or only as the
// file's name: they are decoded then, once, on whichever thread asks first,
// and every copy of the chat shares the result. Copies are as cheap as a
// MessageList's; reads and comparisons look like one.
//
// A stored list that turns out not to decode reads as empty and says so in
// isUnreadable(); its text stays, so the chat file is written back with it
// unchanged rather than with the empty list. One left in its file whose text
// cannot be read again (the file gone or no longer a chat) reads as empty as
// well, and storedText() then says there is nothing to write back.
class ChatMessages
{
public:
    ChatMessages() = default;
    ChatMessages(MessageList list) // NOLINT: implicit on purpose, a chat's messages are a list
        : m_list(std::move(list))
    {
    }
    ChatMessages &operator=(MessageList list)
    {
        m_list = std::move(list);
        m_stored.reset();
        return *this;
    }

    // The JSON array `text` (a part of `file`, whose bytes it shares) with `count` elements,
    // decoded when first read. Dates are read as the chat file writes them.
    // Only for text that cannot name an attachment (see below), so the files
    // in use are known without decoding.
    [[nodiscard]] static ChatMessages stored(const QByteArray &file, QByteArrayView text, qsizetype count);
    // `count` messages left in the chat file `directory`/`fileName`, read from
    // it again when first asked for; the same conditions as stored().
    // `length` is the size of their text in it.
    [[nodiscard]] static ChatMessages inFile(const QString &directory, const QString &fileName, qsizetype count,
                                             qsizetype length);
    // Whether messages written as `text` may have attachments: the key appears
    // in it other than with an empty list, or an escape might spell it.
    [[nodiscard]] static bool mayNameAttachments(QByteArrayView text);

    [[nodiscard]] const MessageList &list() const;
    operator const MessageList &() const { return list(); } // NOLINT: implicit on purpose
    // The list, decoded if need be, owned by this copy from now on.
    [[nodiscard]] MessageList &edit();

    // Counted without decoding.
    [[nodiscard]] qsizetype size() const;
    // The size of the stored text while the list is not decoded; 0 otherwise.
    [[nodiscard]] qsizetype storedLength() const;
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    [[nodiscard]] const ChatMessage &at(qsizetype i) const { return list().at(i); }
    [[nodiscard]] const ChatMessage &operator[](qsizetype i) const { return list().at(i); }
    [[nodiscard]] const ChatMessage &constFirst() const { return list().constFirst(); }
    [[nodiscard]] const ChatMessage &constLast() const { return list().constLast(); }
    [[nodiscard]] const ChatMessage &first() const { return list().first(); }
    [[nodiscard]] const ChatMessage &last() const { return list().last(); }
    [[nodiscard]] MessageList::const_iterator begin() const { return list().begin(); }
    [[nodiscard]] MessageList::const_iterator end() const { return list().end(); }
    [[nodiscard]] MessageList::const_iterator cbegin() const { return list().cbegin(); }
    [[nodiscard]] MessageList::const_iterator cend() const { return list().cend(); }
    [[nodiscard]] MessageList::const_reverse_iterator crbegin() const { return list().crbegin(); }
    [[nodiscard]] MessageList::const_reverse_iterator crend() const { return list().crend(); }
    void append(const ChatMessage &message) { edit().append(message); }
    // Every message's attachments, in order; none without decoding for a stored list.
    [[nodiscard]] QList<FileReference> attachments() const;

    // The text read from the file while the list is not decoded yet, or not
    // decodable; none otherwise. Read from the file again for a list left
    // there. Throws EncodingError when the list is neither decoded nor
    // readable, so nothing is written in place of the file's messages.
    [[nodiscard]] std::optional<QByteArray> storedText() const;
    [[nodiscard]] bool isDecoded() const;
    // Whether the stored text decodes, read without keeping the list (true
    // for a list not read from a file); a list decoded already answers from
    // how that went.
    [[nodiscard]] bool decodes() const;
    // The stored text did not decode; the list reads as empty.
    [[nodiscard]] bool isUnreadable() const;
    // Copies of one another not changed since: equal without decoding.
    [[nodiscard]] bool isSharedWith(const ChatMessages &other) const;

    friend bool operator==(const ChatMessages &a, const ChatMessages &b)
    {
        return a.isSharedWith(b) || a.list() == b.list();
    }
    friend bool operator==(const ChatMessages &a, const MessageList &b) { return a.list() == b; }

private:
    struct Stored;

    std::shared_ptr<Stored> m_stored;
    MessageList m_list;
};

} // namespace nemba
