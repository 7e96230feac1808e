/*
 * Edits a parsed tree in place: closes emphasis left open at the end, blanks a table that has only
 * begun, and gives images paragraphs of their own. For the first two, a scanner starts from the
 * document's last leaf and returns a target or null, and the rewriter then changes the tree around
 * that target. Their result says whether a target was found, not whether anything changed.
 * Replaced nodes are freed, so pointers to them must not be kept across a rewrite.
 */
#include "MarkupRewriters.h"

#include "MarkdownTree.h"

#include <QRegularExpression>

#include <vector>

namespace nemba {

namespace {

using markdownNode::kind;
using K = MarkdownNodeKind;

// Matches from the first double delimiter to the end of its line, so later delimiters on that line
// fall inside the same match.
const QRegularExpression &strongDelimiterPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((?:\*\*|__).*$)"));
    return pattern;
}

const QRegularExpression &emphasisDelimiterPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"((?:\*|_).*$)"));
    return pattern;
}

// The one match of `pattern` in `text` when it ends at the end; otherwise none.
std::optional<qsizetype> trailingDelimiterMatch(const QRegularExpression &pattern, const QString &text)
{
    if (!pattern.isValid())
        return std::nullopt;
    auto matches = pattern.globalMatch(text);
    std::optional<QRegularExpressionMatch> only;
    int count = 0;
    while (matches.hasNext()) {
        only = matches.next();
        ++count;
    }
    // For "a **bo" the one match runs from 2 to 6, the text's size, so 2 is returned. Since `.`
    // stops at a line feed, text with several lines can match more than once or end too early;
    // both give none.
    if (count != 1 || only->capturedEnd() != text.size())
        return std::nullopt;
    return only->capturedStart();
}

bool isInlineContainer(cmark_node *node)
{
    const K k = kind(node);
    return k == K::paragraph || k == K::heading || k == K::tableCell;
}

// Replaces `target` (the container's last child) by an optional prefix text
// and an emphasis of `type` around `content`.
void closeTrailing(cmark_node *target, const QString &prefix, const QString &content, cmark_node_type type)
{
    // `target` marks the position for both insertions, so it stays linked until the prefix and
    // then the emphasis stand before it in that order.
    if (!prefix.isEmpty())
        cmark_node_insert_before(target, markdownNode::makeText(prefix));
    cmark_node *emphasis = markdownNode::make(type);
    cmark_node_append_child(emphasis, markdownNode::makeText(content));
    cmark_node_insert_before(target, emphasis);
    cmark_node_free(target); // unlinks it too
}

void repairLastInline(cmark_node *container, cmark_node *target)
{
    cmark_node *last = cmark_node_last_child(container);
    if (!last)
        return;
    if (last == target) {
        const QString text = markdownNode::literal(target);
        // The double delimiter is tried first because the single pattern matches there too and
        // would leave a stray "*" in the content. "a **bo" splits at 2 into "a " and, from 4,
        // "bo".
        if (const auto start = trailingDelimiterMatch(strongDelimiterPattern(), text)) {
            closeTrailing(target, text.left(*start), text.mid(*start + 2), CMARK_NODE_STRONG);
            return;
        }
        // Only one character is skipped here: "a *b" splits at 2 into "a " and, from 3, "b".
        if (const auto start = trailingDelimiterMatch(emphasisDelimiterPattern(), text))
            closeTrailing(target, text.left(*start), text.mid(*start + 1), CMARK_NODE_EMPH);
        return;
    }
    // 'text **bold*': the text 'text *', then an emphasis around 'bold'.
    if (kind(last) != K::emphasis || cmark_node_first_child(last) != target)
        return;
    cmark_node *before = cmark_node_previous(last);
    if (!before || kind(before) != K::text)
        return;
    const QString text = markdownNode::literal(before);
    // Exactly one delimiter has to be left over at the end: "text *" qualifies, "text **" does
    // not.
    const bool halfClosed = (text.endsWith(QLatin1Char('*')) && !text.endsWith(QStringLiteral("**")))
        || (text.endsWith(QLatin1Char('_')) && !text.endsWith(QStringLiteral("__")));
    if (!halfClosed)
        return;
    cmark_node *strong = markdownNode::make(CMARK_NODE_STRONG);
    // The target moves out before its old emphasis is freed, or it would be freed along with it.
    // Being both the first child and the last leaf, it was the only child, so nothing else is
    // lost. "text *" and an emphasised "bold" become "text " and a strong "bold".
    cmark_node_unlink(target);
    cmark_node_append_child(strong, target);
    const QString shortened = text.chopped(1);
    if (!shortened.isEmpty())
        cmark_node_insert_before(before, markdownNode::makeText(shortened));
    cmark_node_insert_before(before, strong);
    cmark_node_free(before);
    cmark_node_free(last);
}

bool startsWithPipe(cmark_node *node)
{
    return kind(node) == K::text && markdownNode::literal(node).startsWith(QLatin1Char('|'));
}

} // namespace

cmark_node *PartialEmphasisScanner::scan(cmark_node *document) const
{
    cmark_node *leaf = markdownNode::deepestLastDescendant(document);
    if (kind(leaf) == K::text)
        return leaf;
    // cmark-gfm fills short rows with empty cells, so a table still being written can end in a
    // cell without text. In a three-column table the row `| a | **b` has an empty third cell; the
    // loop below passes over it and finds the text "**b".
    if (kind(leaf) != K::tableCell)
        return nullptr;
    cmark_node *row = cmark_node_parent(leaf);
    // Header rows have a kind of their own and are left alone.
    if (kind(row) != K::tableRow)
        return nullptr;
    for (cmark_node *cell = cmark_node_last_child(row); cell; cell = cmark_node_previous(cell)) {
        if (kind(cell) != K::tableCell || !cmark_node_first_child(cell))
            continue;
        cmark_node *last = markdownNode::deepestLastDescendant(cell);
        // The last cell with content decides; if it ends in something other than text, earlier
        // cells are not tried.
        return kind(last) == K::text ? last : nullptr;
    }
    return nullptr;
}

bool PartialStrongMarkupPostParsingRewriter::rewrite(cmark_node *document) const
{
    cmark_node *target = m_scanner.scan(document);
    if (!target)
        return false;
    // Only the target's container, or the container of the emphasis that
    // holds it, can change; every other container is left as it is.
    cmark_node *parent = cmark_node_parent(target);
    if (isInlineContainer(parent)) {
        repairLastInline(parent, target);
    } else if (kind(parent) == K::emphasis && isInlineContainer(cmark_node_parent(parent))) {
        // One level of emphasis is looked through, for the half-closed `**bold*` case. A target
        // inside a link or a strong span is left as it is, though the result is still true.
        repairLastInline(cmark_node_parent(parent), target);
    }
    return true;
}

cmark_node *PartialTableScanner::scan(cmark_node *document) const
{
    cmark_node *leaf = markdownNode::deepestLastDescendant(document);
    // In an empty document the last leaf is the document itself, which has no parent to examine.
    cmark_node *paragraph = leaf == document ? nullptr : cmark_node_parent(leaf);
    if (!paragraph || kind(paragraph) != K::paragraph)
        return nullptr;
    std::vector<cmark_node *> children;
    // Four children are enough to know that the paragraph does not qualify, so a long one is not
    // walked to its end.
    for (cmark_node *child = cmark_node_first_child(paragraph); child && children.size() < 4;
         child = cmark_node_next(child))
        children.push_back(child);
    switch (children.size()) {
    case 1:
        return startsWithPipe(children[0]) ? paragraph : nullptr;
    case 2:
        return startsWithPipe(children[0]) && kind(children[1]) == K::softBreak ? paragraph : nullptr;
    case 3:
        // A header line and the start of its delimiter row, such as `| a | b |` followed by `|-`:
        // the column counts differ, so cmark still sees a paragraph. Only the leading pipe of each
        // line is checked.
        return startsWithPipe(children[0]) && kind(children[1]) == K::softBreak && startsWithPipe(children[2])
            ? paragraph
            : nullptr;
    default:
        return nullptr;
    }
}

bool PartialTableMarkupPostParsingRewriter::rewrite(cmark_node *document) const
{
    cmark_node *target = m_scanner.scan(document);
    if (!target)
        return false;
    // Freeing a child also unlinks it, so the first child moves on until none is left. The
    // paragraph itself stays in the tree, empty.
    while (cmark_node *child = cmark_node_first_child(target))
        cmark_node_free(child);
    return true;
}

// Only paragraphs directly under the document are split; images inside lists or quotes stay where
// they are.
bool ImageBlockMarkupPostParsingRewriter::rewrite(cmark_node *document) const
{
    cmark_node *child = cmark_node_first_child(document);
    while (child) {
        // Fetched first, because `child` may be freed below.
        cmark_node *next = cmark_node_next(child);
        // An image that is alone in its paragraph already has the wanted form, so at least two
        // children are required.
        bool split = kind(child) == K::paragraph && markdownNode::childCount(child) >= 2;
        if (split) {
            split = false;
            for (cmark_node *inl = cmark_node_first_child(child); inl; inl = cmark_node_next(inl))
                split = split || kind(inl) == K::image;
        }
        if (split) {
            markdownNode::ownLiterals(child);
            cmark_node *pending = nullptr;
            // Places the collected run before the old paragraph. It has to happen before an image
            // is inserted, or text and image would swap places; with nothing collected, as between
            // two adjacent images, no empty paragraph appears.
            const auto flush = [&] {
                if (pending)
                    cmark_node_insert_before(child, pending);
                pending = nullptr;
            };
            // Text, image, text becomes three paragraphs in the same order. Each round unlinks the
            // first child, so the loop ends when the old paragraph is empty.
            while (cmark_node *inl = cmark_node_first_child(child)) {
                cmark_node_unlink(inl);
                if (kind(inl) == K::image) {
                    flush();
                    cmark_node *alone = markdownNode::make(CMARK_NODE_PARAGRAPH);
                    cmark_node_append_child(alone, inl);
                    cmark_node_insert_before(child, alone);
                } else {
                    if (!pending)
                        pending = markdownNode::make(CMARK_NODE_PARAGRAPH);
                    cmark_node_append_child(pending, inl);
                }
            }
            // Places whatever followed the last image.
            flush();
            cmark_node_free(child);
        }
        child = next;
    }
    return true;
}

} // namespace nemba
