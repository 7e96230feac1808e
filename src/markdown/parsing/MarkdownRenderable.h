#pragma once

#include "AttributedText.h"
#include "ImageConfig.h"
#include "foundation/data/ChunkedList.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace nemba {

class MarkdownRenderable;

// A table's body rows, in shared chunks: the snapshots of a streaming table
// share the rows they have in common, so the next snapshot costs its new
// rows, and a view finds the rows that changed by comparing chunks.
using TableRow = std::vector<AttributedText>;
using TableRows = ChunkedList<TableRow>;

// A quote's content: one paragraph-like child as plain text, or one quote
// level with its children in order.
struct BlockQuoteType
{
    std::variant<QString, std::vector<BlockQuoteType>> value;

    [[nodiscard]] static BlockQuoteType text(const QString &text) { return {text}; }
    [[nodiscard]] static BlockQuoteType nested(std::vector<BlockQuoteType> children) { return {std::move(children)}; }
    [[nodiscard]] QString plainText() const;

    friend bool operator==(const BlockQuoteType &a, const BlockQuoteType &b);
};

[[nodiscard]] size_t qHash(const BlockQuoteType &type, size_t seed = 0);

struct BlockQuoteRenderable
{
    BlockQuoteType quoteType;
    friend bool operator==(const BlockQuoteRenderable &, const BlockQuoteRenderable &) = default;
};

struct MarkdownListItem
{
    enum class Checkbox { checked, unchecked };

    std::vector<MarkdownRenderable> children;
    bool startsWithBold = false;
    std::optional<Checkbox> checkbox;

    friend bool operator==(const MarkdownListItem &a, const MarkdownListItem &b);
};

// One drawable block. Every case carries a position-based id; values compare
// case first, then id, then content. A block never changes once made, so
// copies share it: a snapshot's unchanged blocks and a document handed from
// model to view cost a reference each, and blocks that share their value
// compare equal at once.
class MarkdownRenderable
{
public:
    struct Paragraph
    {
        QString id;
        AttributedText content;
        friend bool operator==(const Paragraph &, const Paragraph &) = default;
    };
    struct Latex
    {
        QString id;
        QString content;
        friend bool operator==(const Latex &, const Latex &) = default;
    };
    struct Heading
    {
        QString id;
        int level = 1;
        AttributedText content;
        friend bool operator==(const Heading &, const Heading &) = default;
    };
    struct OrderedList
    {
        QString id;
        std::vector<MarkdownListItem> items;
        friend bool operator==(const OrderedList &, const OrderedList &) = default;
    };
    struct UnorderedList
    {
        QString id;
        std::vector<MarkdownListItem> items;
        int nestedLevel = 0;
        friend bool operator==(const UnorderedList &, const UnorderedList &) = default;
    };
    struct CodeBlock
    {
        QString id;
        std::optional<QString> language;
        QString code;
        friend bool operator==(const CodeBlock &, const CodeBlock &) = default;
    };
    struct Table
    {
        QString id;
        std::vector<AttributedText> headers;
        TableRows rows;
        QString rawMarkdown;
        friend bool operator==(const Table &, const Table &) = default;
    };
    struct ThematicBreak
    {
        QString id;
        friend bool operator==(const ThematicBreak &, const ThematicBreak &) = default;
    };
    struct BlockQuote
    {
        QString id;
        BlockQuoteRenderable item;
        friend bool operator==(const BlockQuote &, const BlockQuote &) = default;
    };
    struct Image
    {
        QString id;
        ImageData data;
        friend bool operator==(const Image &, const Image &) = default;
    };

    using Value = std::variant<Paragraph, Latex, Heading, OrderedList, UnorderedList, CodeBlock, Table, ThematicBreak,
                               BlockQuote, Image>;

    template<typename Case>
    MarkdownRenderable(Case value) // NOLINT: every case converts
        : m_value(std::make_shared<const Value>(std::move(value)))
    {
    }

    [[nodiscard]] const Value &value() const { return *m_value; }
    template<typename Case>
    [[nodiscard]] const Case *as() const
    {
        return std::get_if<Case>(m_value.get());
    }

    [[nodiscard]] const QString &id() const;
    // The block's text without markup; none for blocks without text.
    [[nodiscard]] std::optional<QString> plainText() const;

    // The very same value, not merely an equal one: a copy of one block.
    [[nodiscard]] friend bool sharesValue(const MarkdownRenderable &a, const MarkdownRenderable &b)
    {
        return a.m_value == b.m_value;
    }

    friend bool operator==(const MarkdownRenderable &a, const MarkdownRenderable &b)
    {
        return a.m_value == b.m_value || (a.m_value && b.m_value && *a.m_value == *b.m_value);
    }

private:
    std::shared_ptr<const Value> m_value;
};

} // namespace nemba
