/*
 * Turns a cmark tree into renderable blocks whose text already carries fonts, colours, links and
 * attachments. Each top-level child goes through renderable(), which picks a form by node kind;
 * lists call it again for the blocks in their items, while quotes are built by quoteType(). Inline
 * nodes are walked recursively into an AttributedTextBuilder, each level passing a changed copy of
 * the attributes down, so a style ends with its span. Every recursion is bounded by
 * kMarkdownNestingLimit, and what lies deeper is reduced to text or shown as source. Node kinds
 * without a form are skipped.
 */
#include "DocumentConversion.h"

#include "Conversions.h"
#include "LatexPreprocessor.h"
#include "MarkdownNesting.h"
#include "MarkdownPlainText.h"
#include "MarkdownTree.h"
#include "foundation/data/Json.h"

#include <QStringList>

namespace nemba {

namespace {

using K = MarkdownNodeKind;
using markdownNode::kind;

// The gate in front of the switch in renderable(): a kind missing here is dropped with its whole
// subtree, even if the switch has a case for it. A new block kind therefore has to be added in
// both places.
bool isConvertibleBlock(cmark_node *node)
{
    switch (kind(node)) {
    case K::paragraph:
    case K::heading:
    case K::codeBlock:
    case K::thematicBreak:
    case K::blockQuote:
    case K::list:
    case K::table:
        return true;
    default:
        return false;
    }
}

// Asked by the loops over inline children before appendInline(). Images are not among the kinds,
// so an image beside other inline nodes is skipped; it is drawn only when it is alone in its
// paragraph and images are enabled.
bool isConvertibleInline(cmark_node *node)
{
    switch (kind(node)) {
    case K::text:
    case K::emphasis:
    case K::strong:
    case K::strikethrough:
    case K::link:
    case K::code:
    case K::softBreak:
    case K::lineBreak:
    case K::tableCell:
        return true;
    default:
        return false;
    }
}

// The kinds that appendInline() enters with spans + 1, so the ones that can nest without end. A
// table cell also has children but is no span and does not use up any of the limit.
bool isInlineSpan(cmark_node *node)
{
    switch (kind(node)) {
    case K::emphasis:
    case K::strong:
    case K::strikethrough:
    case K::link:
        return true;
    default:
        return false;
    }
}

// Built on the first call and shared after that. Quotes and flattened text use this default coder,
// not the one in the configuration, so their plain text does not depend on the citation settings.
const CitationCoder &conversionDefaultCoder()
{
    static const CitationCoder coder;
    return coder;
}

// The text blocks of a subtree too deep to draw as structure, one a line,
// gathered by cmark's iterator rather than by recursion.
QString conversionFlattenedText(cmark_node *node)
{
    QStringList lines;
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *current = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER)
            continue;
        // Only these kinds give a line; lists, items and quotes are passed through, and the
        // iterator goes on to the blocks within them.
        switch (kind(current)) {
        case K::paragraph:
        case K::heading:
        case K::codeBlock:
        case K::table:
            lines.append(plainText(current, false, conversionDefaultCoder()).trimmed());
            // Moves the iterator past the end of this block, so its children are not visited:
            // their text is already in the line just added.
            cmark_iter_reset(iter, current, CMARK_EVENT_EXIT);
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    // A null QString equals an empty one, so this removes every block that trimmed down to
    // nothing. If all were empty the result is empty, which renderable() takes as no block at all.
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

// The paragraphs and headings of a quote too deep to draw, through its
// nested quotes in order, as the deepest level drawn would show them.
void appendFlattenedQuoteTexts(cmark_node *quote, std::vector<BlockQuoteType> &out)
{
    cmark_iter *iter = cmark_iter_new(quote);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *current = cmark_iter_get_node(iter);
        // Entering a quote, the root included, does nothing but let the iterator descend into it.
        // That is what puts the paragraphs of inner quotes in document order with those around
        // them.
        if (event != CMARK_EVENT_ENTER || kind(current) == K::blockQuote)
            continue;
        if (kind(current) == K::paragraph || kind(current) == K::heading)
            out.push_back(BlockQuoteType::text(plainText(current, false, conversionDefaultCoder())));
        // Done for every node that is not a quote, not only for those that gave text. A list is
        // thus skipped whole, and the paragraphs in its items do not show up as quote text, just
        // as quoteType() leaves lists out.
        cmark_iter_reset(iter, current, CMARK_EVENT_EXIT);
    }
    cmark_iter_free(iter);
}

// Counts the bullet lists above the node, not the node itself; ordered lists on the way up are
// passed without counting. A top-level bullet list gets 0, and one inside an ordered list inside a
// bullet list gets 1.
int unorderedAncestors(cmark_node *node)
{
    int count = 0;
    for (cmark_node *up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
        if (kind(up) == K::list && cmark_node_get_list_type(up) == CMARK_BULLET_LIST)
            ++count;
    }
    return count;
}

} // namespace

DocumentConversion::DocumentConversion(const MarkdownRenderConfig &config)
    : m_config(config)
{
}

// Repeats the block's own index once per depth, joined by hyphens: index 2 gives 2 at depth 1 and
// 2-2-2 at depth 3. The indexes of the blocks around it are not part of the id.
QString DocumentConversion::renderableID(int index, int depth)
{
    const QString part = QString::number(index);
    QString id = part;
    for (int i = 1; i < depth; ++i)
        id += QLatin1Char('-') + part;
    return id;
}

RenderableBlocks DocumentConversion::documentRenderables(cmark_node *document, int firstIndex) const
{
    RenderableBlocks blocks;
    int index = firstIndex;
    // The index advances for skipped children too, so an id tells the node's place in the document
    // and not its place in the result. With firstIndex 4 and a second child that is dropped, the
    // blocks get 4 and 6.
    for (cmark_node *child = cmark_node_first_child(document); child; child = cmark_node_next(child), ++index) {
        if (auto block = topLevelRenderable(child, index))
            blocks.push_back(std::move(*block));
    }
    return blocks;
}

std::optional<MarkdownRenderable> DocumentConversion::topLevelRenderable(cmark_node *node, int index) const
{
    return renderable(node, index, 1, {});
}

// Puts a block's base style over the received attributes. The whole font set goes along with the
// normal font because emphasis looks up its bold and italic faces there, and appendLink()
// recognises a table cell by it. Without a preferred spacing, the received kern stays.
TextAttributes DocumentConversion::blockAttributes(const TextAttributes &received, const TextFonts &fonts,
                                                   const Color &color) const
{
    TextAttributes attributes = received;
    attributes.font = fonts.normal;
    attributes.textFonts = fonts;
    if (fonts.preferredLetterSpacing)
        attributes.kern = *fonts.preferredLetterSpacing;
    attributes.foregroundColor = color;
    return attributes;
}

std::optional<MarkdownRenderable> DocumentConversion::renderable(cmark_node *node, int index, int depth,
                                                                 const TextAttributes &attributes) const
{
    if (!isConvertibleBlock(node))
        return std::nullopt;
    const QString id = renderableID(index, depth);
    // Each list level adds two parts to the ids of its blocks.
    const int level = (depth - 1) / 2 + 1;
    // Depth grows by 2 for each list, so depths 1, 3 and 5 are levels 1, 2 and 3. The first list
    // or quote past the limit becomes a single paragraph here, which ends the recursion between
    // renderable() and list(). Other blocks cannot nest further and keep their form.
    if ((kind(node) == K::list || kind(node) == K::blockQuote) && level > kMarkdownNestingLimit) {
        const QString text = conversionFlattenedText(node);
        if (text.isEmpty())
            return std::nullopt;
        const auto &style = m_config.paragraphStyle;
        return MarkdownRenderable::Paragraph{
            id, AttributedText(text, blockAttributes(attributes, style.textFonts, style.textColor))};
    }
    switch (kind(node)) {
    case K::paragraph: {
        cmark_node *only = cmark_node_first_child(node);
        // Only a paragraph whose single child is an image becomes an image block; any text beside
        // it, or images being disabled, leads to the ordinary paragraph below, where the image is
        // skipped.
        if (m_config.imageConfig.enabled && only && !cmark_node_next(only) && kind(only) == K::image) {
            ImageData data{m_config.imageConfig.imageSource(markdownNode::destination(only)),
                           markdownNode::plainText(only)};
            return MarkdownRenderable::Image{id, std::move(data)};
        }
        const auto &style = m_config.paragraphStyle;
        return MarkdownRenderable::Paragraph{
            id, inlineContent(node, blockAttributes(attributes, style.textFonts, style.textColor))};
    }
    case K::heading: {
        const int level = cmark_node_get_heading_level(node);
        const auto &style = m_config.headingStyle;
        // Starts at the h6 font, so level 6 and any level without a case use it.
        const TextFonts *fonts = &style.h6Font;
        switch (level) {
        case 1:
            fonts = &style.h1Font;
            break;
        case 2:
            fonts = &style.h2Font;
            break;
        case 3:
            fonts = &style.h3Font;
            break;
        case 4:
            fonts = &style.h4Font;
            break;
        case 5:
            fonts = &style.h5Font;
            break;
        default:
            break;
        }
        return MarkdownRenderable::Heading{
            id, level, inlineContent(node, blockAttributes(attributes, *fonts, style.textColor))};
    }
    case K::codeBlock: {
        const char *info = cmark_node_get_fence_info(node);
        // The whole info string is taken as the language, not just its first word. A block without
        // one has an empty string here, which is turned into no language further down.
        const QString language = info ? QString::fromUtf8(info) : QString();
        const QString code = markdownNode::literal(node);
        if (language == u"blockmath") {
            // Formulas nested past the limit are shown as a code block of their source, without a
            // language, instead of going on to be typeset.
            if (LatexPreprocessor::nestsDeeperThan(code, kMarkdownNestingLimit))
                return MarkdownRenderable::CodeBlock{id, std::nullopt, code};
            return MarkdownRenderable::Latex{id, code};
        }
        return MarkdownRenderable::CodeBlock{id, language.isEmpty() ? std::nullopt : std::optional(language), code};
    }
    case K::thematicBreak:
        return MarkdownRenderable::ThematicBreak{id};
    case K::blockQuote:
        // Quotes start counting from the level of the list they stand in, so lists and quotes
        // share one limit: a quote directly in a top-level list's item starts at 2, not 1. The
        // received attributes are not used, since a quote holds plain text.
        return MarkdownRenderable::BlockQuote{id, BlockQuoteRenderable{quoteType(node, level)}};
    case K::list:
        return list(node, id, depth, attributes);
    case K::table:
        return table(node, id, attributes);
    default:
        return std::nullopt;
    }
}

MarkdownRenderable DocumentConversion::list(cmark_node *node, const QString &id, int depth,
                                            const TextAttributes &attributes) const
{
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    std::vector<MarkdownListItem> items;
    for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
        if (kind(item) != K::item)
            continue;
        MarkdownListItem converted;
        int index = 0;
        // The index starts again at 0 in each item and counts skipped children as well. The second
        // block in an item of a top-level list has index 1 and depth 3, so its id is 1-1-1.
        for (cmark_node *child = cmark_node_first_child(item); child; child = cmark_node_next(child), ++index) {
            if (auto block = renderable(child, index, depth + 2, attributes))
                converted.children.push_back(std::move(*block));
        }
        cmark_node *first = cmark_node_first_child(item);
        // True when the item's first block is a paragraph that begins with strong text. The same
        // position decides in appendInline() whether that text gets the bold colour, so the two
        // conditions have to change together.
        converted.startsWithBold = first && kind(first) == K::paragraph && cmark_node_first_child(first)
            && kind(cmark_node_first_child(first)) == K::strong;
        // Checkboxes are set for bullet lists alone; a task item in an ordered list is shown as a
        // numbered item.
        if (!ordered && markdownNode::isTaskItem(item))
            converted.checkbox = markdownNode::isTaskItemChecked(item) ? MarkdownListItem::Checkbox::checked
                                                                      : MarkdownListItem::Checkbox::unchecked;
        items.push_back(std::move(converted));
    }
    if (ordered)
        return MarkdownRenderable::OrderedList{id, std::move(items)};
    return MarkdownRenderable::UnorderedList{id, std::move(items), unorderedAncestors(node)};
}

MarkdownRenderable DocumentConversion::table(cmark_node *node, const QString &id,
                                             const TextAttributes &attributes) const
{
    const TextFonts &fonts = m_config.tableStyle.textFonts;
    TextAttributes regular = attributes;
    regular.font = fonts.normal;
    regular.textFonts = fonts;
    // Copied after the table's fonts are set, so header cells differ from the others in their font
    // alone. Since that font is the bold one when there is one, emphasis in a header cell comes
    // out as bold italic.
    TextAttributes header = regular;
    header.font = fonts.bold ? *fonts.bold : fonts.normal;

    const auto cells = [this](cmark_node *row, const TextAttributes &cellAttributes) {
        std::vector<AttributedText> converted;
        for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell)) {
            if (kind(cell) != K::tableCell)
                continue;
            AttributedTextBuilder builder;
            // Links in cells go straight to appendInline() and not through inlineContent(), so a
            // citation in a table is handled by appendLink().
            appendChildren(cell, cellAttributes, builder, 0);
            converted.push_back(builder.build());
        }
        return converted;
    };

    std::vector<AttributedText> headers;
    TableRows rows;
    bool ragged = false;
    int headCells = 0;
    // The head row has to come before the others, because its cells set the width they are
    // measured against. Under a head of three cells, a row of two is left out and marks the table
    // as ragged, and a ragged table carries no Markdown source.
    for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
        if (kind(row) == K::tableHead) {
            headers = cells(row, header);
            headCells = markdownNode::childCount(row);
        } else if (kind(row) == K::tableRow) {
            auto converted = cells(row, regular);
            ragged = ragged || markdownNode::childCount(row) != headCells;
            if (converted.size() == headers.size())
                rows.push_back(std::move(converted));
        }
    }
    return MarkdownRenderable::Table{id, std::move(headers), std::move(rows),
                                     ragged ? QString() : markdownNode::renderCommonMark(node)};
}

// Keeps paragraphs and headings, both as plain text, and nested quotes; lists, code blocks and
// tables within a quote are left out. The quote at the limit takes in the texts of all quotes
// below it as its own children, so the recursion goes no deeper.
BlockQuoteType DocumentConversion::quoteType(cmark_node *quote, int level) const
{
    const CitationCoder &defaultCoder = conversionDefaultCoder();
    std::vector<BlockQuoteType> children;
    for (cmark_node *child = cmark_node_first_child(quote); child; child = cmark_node_next(child)) {
        switch (kind(child)) {
        case K::paragraph:
        case K::heading:
            children.push_back(BlockQuoteType::text(plainText(child, false, defaultCoder)));
            break;
        case K::blockQuote:
            if (level < kMarkdownNestingLimit)
                children.push_back(quoteType(child, level + 1));
            else
                appendFlattenedQuoteTexts(child, children);
            break;
        default:
            break;
        }
    }
    return BlockQuoteType::nested(std::move(children));
}

AttributedText DocumentConversion::inlineContent(cmark_node *container, const TextAttributes &attributes) const
{
    AttributedTextBuilder builder;
    const auto &citations = m_config.citationConfig;
    for (cmark_node *child = cmark_node_first_child(container); child; child = cmark_node_next(child)) {
        if (!isConvertibleInline(child))
            continue;
        // Only links directly in the container are seen here; one inside emphasis or another span
        // reaches appendLink(). Reading the destination below needs isCitation() to be false for a
        // link that has none. A citation that cannot be decoded or gives no pill is skipped, its
        // text included.
        if (citations.isEnabled && kind(child) == K::link) {
            const auto destination = markdownNode::destination(child);
            if (citations.coder.isCitation(destination, markdownNode::plainText(child))) {
                const auto record = citations.coder.decodeCitation(*destination);
                if (!record)
                    continue;
                const auto pill = InlineCitationAttachment::make(*record, citations);
                if (!pill)
                    continue;
                // The pill starts from empty attributes, so nothing of the surrounding style
                // reaches it. Its offset is the descender of the normal paragraph font, in a
                // heading too.
                TextAttributes pillAttributes;
                pillAttributes.link = record->url;
                pillAttributes.baselineOffset = m_config.paragraphStyle.textFonts.normal.descender();
                builder.append(AttributedText::attachment(pill->toTextAttachment(), pillAttributes));
                continue;
            }
        }
        appendInline(child, attributes, builder, 0);
    }
    return builder.build();
}

// Passes spans on unchanged: callers that enter a span add the 1 themselves, and those that enter
// a table cell do not.
void DocumentConversion::appendChildren(cmark_node *node, const TextAttributes &attributes,
                                        AttributedTextBuilder &out, int spans) const
{
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (isConvertibleInline(child))
            appendInline(child, attributes, out, spans);
    }
}

void DocumentConversion::appendInline(cmark_node *node, const TextAttributes &attributes,
                                      AttributedTextBuilder &out, int spans) const
{
    // Spans deeper than the limit keep their text in the style of the last one drawn.
    if (spans >= kMarkdownNestingLimit && isInlineSpan(node)) {
        // The plain text is appended in one run, without entering the children, which ends the
        // recursion between appendInline() and appendChildren().
        out.append(markdownNode::plainText(node), attributes);
        return;
    }
    switch (kind(node)) {
    case K::text:
        out.append(markdownNode::literal(node), attributes);
        return;
    case K::softBreak:
    case K::lineBreak:
        out.append(QStringLiteral("\n"), attributes);
        return;
    case K::emphasis:
    case K::strong: {
        const bool strong = kind(node) == K::strong;
        TextAttributes copy = attributes;
        if (const auto &fonts = attributes.textFonts) {
            const auto &current = attributes.font;
            std::optional<FontDescription> chosen;
            if (!strong) {
                // Nesting is recognised by comparing the current font with the set's faces, as no
                // separate bold or italic state is kept. Strong inside emphasis finds the italic
                // font and takes bold italic; within a link, whose font is in general none of
                // these faces, strong takes plain bold. A face missing from the set leaves the
                // text without a font.
                if (current && ((fonts->bold && *current == *fonts->bold)
                                || (fonts->boldItalic && *current == *fonts->boldItalic)))
                    chosen = fonts->boldItalic;
                else
                    chosen = fonts->italic;
            } else {
                if (current && ((fonts->italic && *current == *fonts->italic)
                                || (fonts->boldItalic && *current == *fonts->boldItalic)))
                    chosen = fonts->boldItalic;
                else
                    chosen = fonts->bold;
            }
            copy.font = chosen;
        } else {
            // Without a font set only this node's own style is asked for, strong or emphasis, so
            // nested ones do not combine.
            copy.font = m_config.paragraphStyle.textFonts.face(strong, !strong);
        }
        // The bold colour is for the lead words of a list item: strong text that comes first in
        // the paragraph that comes first in the item. Strong text wrapped in emphasis does not
        // count, because its parent is then no paragraph.
        if (strong && !cmark_node_previous(node)) {
            cmark_node *paragraph = cmark_node_parent(node);
            cmark_node *item = cmark_node_parent(paragraph);
            if (kind(paragraph) == K::paragraph && kind(item) == K::item && cmark_node_first_child(item) == paragraph)
                copy.foregroundColor = m_config.inlineStyle.boldTextColor;
        }
        appendChildren(node, copy, out, spans + 1);
        return;
    }
    case K::strikethrough: {
        TextAttributes copy = attributes;
        copy.strikethroughStyle = 1;
        // Fixed to the text colour outside the span, so the line keeps one colour where a link or
        // code inside changes the text's.
        copy.strikethroughColor = attributes.foregroundColor;
        appendChildren(node, copy, out, spans + 1);
        return;
    }
    case K::link:
        appendLink(node, attributes, out, spans);
        return;
    case K::code:
        appendCode(node, attributes, out);
        return;
    case K::tableCell:
        appendChildren(node, attributes, out, spans);
        return;
    default:
        return;
    }
}

// The link must have a destination, as it is read without a check; appendLink() calls this only
// after it has made a URL from it.
std::optional<TextAttachment> DocumentConversion::citationAttachment(cmark_node *link) const
{
    const auto &citations = m_config.citationConfig;
    const auto record = citations.coder.decodeCitation(*markdownNode::destination(link));
    if (!record)
        return std::nullopt;
    const auto pill = InlineCitationAttachment::make(*record, citations);
    if (!pill)
        return std::nullopt;
    return pill->toTextAttachment();
}

void DocumentConversion::appendLink(cmark_node *node, const TextAttributes &attributes,
                                    AttributedTextBuilder &out, int spans) const
{
    const auto destination = markdownNode::destination(node);
    const auto url = destination ? lenientURL(*destination) : std::nullopt;
    if (!url) {
        // A link without a usable URL still shows its content, in the surrounding style, and still
        // counts as a span for the limit.
        appendChildren(node, attributes, out, spans + 1);
        return;
    }
    const auto &citations = m_config.citationConfig;
    if (citations.isEnabled && markdownNode::plainText(node) == citations.coder.citationMarker
        && citations.coder.isCitationURL(*url)) {
        // When no pill can be made nothing is appended, and the return keeps the bare marker text
        // from being shown as a link.
        if (const auto attachment = citationAttachment(node))
            out.append(AttributedText::attachment(*attachment));
        return;
    }
    TextAttributes copy = attributes;
    copy.link = *url;
    // Replaces the surrounding font altogether, so a link inside strong text is not bold unless
    // the link font is. The font set stays, and emphasis within the link picks its face from
    // there.
    copy.font = m_config.inlineStyle.linkTextFont;
    // A table's cells keep their smaller size; the link font is the paragraph's.
    if (attributes.font && attributes.textFonts == m_config.tableStyle.textFonts)
        copy.font->pixelSize = attributes.font->pixelSize;
    copy.foregroundColor = m_config.inlineStyle.linkTextColor;
    copy.underlineStyle = m_config.inlineStyle.linkUnderlineStyle;
    appendChildren(node, copy, out, spans + 1);
}

void DocumentConversion::appendCode(cmark_node *node, const TextAttributes &attributes,
                                    AttributedTextBuilder &out) const
{
    QString text = markdownNode::literal(node);
    if (text.startsWith(QStringLiteral("\\(")) && text.endsWith(QStringLiteral("\\)")) && text.size() >= 4) {
        // Cuts off the two delimiters of two characters each. For \(x^2\), 7 characters long, this
        // takes 3 from position 2, which is x^2.
        const QString latex = text.mid(2, text.size() - 4);
        // A formula nested deeper than the limit is shown as its source, like one that cannot be encoded.
        const bool drawable = !LatexPreprocessor::nestsDeeperThan(latex, kMarkdownNestingLimit);
        // The formula follows the size of the text around it, as in a heading, but its colours are
        // the paragraph's in any place. Both the light and the dark colour are stored, so the
        // payload serves either appearance.
        const FontDescription font = attributes.font ? *attributes.font : m_config.paragraphStyle.textFonts.normal;
        const Color &color = m_config.paragraphStyle.textColor;
        const LatexAttachmentData payload{latex, font.pixelSize, hexString(color.resolved(AppAppearance::light), false),
                                          hexString(color.resolved(AppAppearance::dark), false)};
        // Empty JSON stands for both a formula nested too deep and a payload that could not be
        // encoded. Either way the code goes on below and shows the LaTeX without its delimiters,
        // styled as inline code.
        const QByteArray json = drawable ? serializeJson(payload.toJson()) : QByteArray();
        if (!json.isEmpty()) {
            out.append(AttributedText::attachment(TextAttachment{LatexAttachmentData::kFileType, json, std::nullopt}));
            return;
        }
        text = latex;
    }
    const auto &style = m_config.inlineStyle;
    // What is not overwritten here passes through: code in a link still has its URL and code in
    // struck text its line. The link's font, colour and underline give way to those of code.
    TextAttributes copy = attributes;
    copy.font = style.codeTextFont;
    copy.foregroundColor = style.codeTextColor;
    copy.backgroundColor = style.codeBackgroundColor;
    // The dotted-pattern bit alone, not a single line.
    copy.underlineStyle = 256;
    copy.underlineColor = style.codeUnderlineColor;
    out.append(text, copy);
}

RenderableBlocks documentRenderables(cmark_node *document, const MarkdownRenderConfig &config)
{
    return DocumentConversion(config).documentRenderables(document);
}

} // namespace nemba
