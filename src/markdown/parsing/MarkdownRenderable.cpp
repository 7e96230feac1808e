/*
 * Gives quotes and list items their equality, quotes their hash, and turns blocks and whole
 * documents back into text. A block holds one case of a variant, so its id and text come from
 * visiting that case; lists and quotes gather their text from their children recursively, and a
 * document joins what its blocks return. One function goes the other way and wraps raw text in a
 * single styled paragraph.
 */
#include "MarkdownRenderable.h"
#include "RenderableDocument.h"

#include "MarkdownRenderConfig.h"

#include <QHashFunctions>
#include <QStringList>
#include <QUuid>

namespace nemba {

// The variant compares which case is held before the content, so the text "a" differs from a quote
// level whose one child is "a".
bool operator==(const BlockQuoteType &a, const BlockQuoteType &b)
{
    return a.value == b.value;
}

// Has to agree with operator==: equal values give equal hashes for the same seed. The 0 or 1 mixed
// in separates text from a quote level, and each child's hash seeds the next, so the order of
// children counts.
size_t qHash(const BlockQuoteType &type, size_t seed)
{
    if (const auto *text = std::get_if<QString>(&type.value))
        return qHashMulti(seed, 0, *text);
    const auto &children = std::get<std::vector<BlockQuoteType>>(type.value);
    size_t hash = qHashMulti(seed, 1, children.size());
    for (const auto &child : children)
        hash = qHash(child, hash);
    return hash;
}

// Nesting leaves no trace in the text: "a" followed by a level holding "b" and "c" gives
// "a\nb\nc".
QString BlockQuoteType::plainText() const
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    QStringList parts;
    for (const auto &child : std::get<std::vector<BlockQuoteType>>(value))
        parts.append(child.plainText());
    return parts.join(QLatin1Char('\n'));
}

bool operator==(const MarkdownListItem &a, const MarkdownListItem &b)
{
    return a.children == b.children && a.startsWithBold == b.startsWithBold && a.checkbox == b.checkbox;
}

const QString &MarkdownRenderable::id() const
{
    // The explicit reference return type matters: without it the lambda would return a copy and
    // the caller a dangling reference. The id lives in the shared value, so it stays valid while
    // some copy of the block exists.
    return std::visit([](const auto &block) -> const QString & { return block.id; }, *m_value);
}

namespace {

QString renderableCellsLine(const std::vector<AttributedText> &cells)
{
    QStringList texts;
    for (const auto &cell : cells)
        texts.append(cell.string());
    return texts.join(QLatin1Char('\t'));
}

// Items lose their markers and boundaries; each child with text adds one entry. An item with "a"
// and a thematic break, then one with "b", gives "a\nb". None means that no child had text, which
// differs from a child whose text is empty.
std::optional<QString> listText(const std::vector<MarkdownListItem> &items)
{
    QStringList texts;
    for (const auto &item : items) {
        for (const auto &child : item.children) {
            if (auto text = child.plainText())
                texts.append(*text);
        }
    }
    if (texts.isEmpty())
        return std::nullopt;
    return texts.join(QLatin1Char('\n'));
}

} // namespace

std::optional<QString> MarkdownRenderable::plainText() const
{
    struct Visitor
    {
        std::optional<QString> operator()(const Paragraph &b) const { return b.content.string(); }
        std::optional<QString> operator()(const Heading &b) const { return b.content.string(); }
        std::optional<QString> operator()(const Latex &b) const { return b.content; }
        std::optional<QString> operator()(const CodeBlock &b) const { return b.code; }
        std::optional<QString> operator()(const Table &b) const
        {
            // The header line comes first even when there are no rows: headers a, b and a row 1, 2
            // give "a\tb\n1\t2".
            QStringList lines{renderableCellsLine(b.headers)};
            for (const auto &row : b.rows)
                lines.append(renderableCellsLine(row));
            return lines.join(QLatin1Char('\n'));
        }
        std::optional<QString> operator()(const OrderedList &b) const { return listText(b.items); }
        std::optional<QString> operator()(const UnorderedList &b) const { return listText(b.items); }
        std::optional<QString> operator()(const BlockQuote &b) const { return b.item.quoteType.plainText(); }
        std::optional<QString> operator()(const ThematicBreak &) const { return std::nullopt; }
        std::optional<QString> operator()(const Image &b) const
        {
            if (b.data.alt.isEmpty())
                return std::nullopt;
            return b.data.alt;
        }
    };
    return std::visit(Visitor{}, *m_value);
}

const RenderableDocument &RenderableDocument::empty()
{
    static const RenderableDocument document;
    return document;
}

RenderableDocument RenderableDocument::fromUnparsedText(const QString &text, const MarkdownRenderConfig &config)
{
    const auto &style = config.paragraphStyle;
    TextAttributes attributes;
    attributes.font = style.textFonts.normal;
    attributes.foregroundColor = style.textColor;
    if (style.textFonts.preferredLetterSpacing)
        attributes.kern = *style.textFonts.preferredLetterSpacing;
    RenderableDocument document;
    // The id is random, so two calls with the same text and config give documents whose paragraphs
    // compare unequal.
    document.renderables.emplace_back(MarkdownRenderable::Paragraph{
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), AttributedText(text, attributes)});
    return document;
}

QString RenderableDocument::plainText() const
{
    QStringList texts;
    for (const auto &block : renderables) {
        // Blocks without text are left out before joining, so "a", a thematic break and "b" give
        // "a\n\nb" with no extra gap.
        if (auto text = block.plainText())
            texts.append(*text);
    }
    return texts.join(QStringLiteral("\n\n"));
}

} // namespace nemba
