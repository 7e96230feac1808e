#pragma once

#include <QByteArray>
#include <QString>

#include <cmark-gfm.h>

#include <memory>
#include <optional>

namespace nemba {

// The kinds of node the engine tells apart; extension nodes included.
enum class MarkdownNodeKind {
    document, paragraph, heading, blockQuote, list, item, codeBlock, htmlBlock, thematicBreak,
    table, tableHead, tableRow, tableCell,
    text, softBreak, lineBreak, code, htmlInline, emphasis, strong, strikethrough, link, image,
    other,
};

// One parsed document: the cmark-gfm node tree of a single parse, owned here
// and freed with the last copy. Nodes are identified by their pointers;
// repairs and image lifting edit this tree in place.
class MarkdownTree
{
public:
    MarkdownTree() = default;
    explicit MarkdownTree(cmark_node *root);

    [[nodiscard]] cmark_node *root() const { return m_root.get(); }

    // Parses UTF-8 Markdown with source positions and smart punctuation,
    // with the table, strikethrough and task-list extensions.
    [[nodiscard]] static MarkdownTree parse(const QByteArray &utf8);

private:
    std::shared_ptr<cmark_node> m_root;
};

namespace markdownNode {

[[nodiscard]] MarkdownNodeKind kind(cmark_node *node);
[[nodiscard]] int childCount(cmark_node *node);
[[nodiscard]] int indexInParent(cmark_node *node);
[[nodiscard]] QString literal(cmark_node *node);
void setLiteral(cmark_node *node, const QString &text);
// The link or image destination; none when empty.
[[nodiscard]] std::optional<QString> destination(cmark_node *node);
// Text and code literals of the subtree; a soft break is a space, a line
// break a line feed.
[[nodiscard]] QString plainText(cmark_node *node);
// Repeatedly the last child, from `node`.
[[nodiscard]] cmark_node *deepestLastDescendant(cmark_node *node);
// A task-list item, and whether it is ticked.
[[nodiscard]] bool isTaskItem(cmark_node *node);
[[nodiscard]] bool isTaskItemChecked(cmark_node *node);
// Inline literals point into their block's buffer until read once; makes
// them the nodes' own, so the subtree may outlive its block.
void ownLiterals(cmark_node *node);
// A new node of a core kind (text, emphasis, strong, paragraph).
[[nodiscard]] cmark_node *make(cmark_node_type type);
[[nodiscard]] cmark_node *makeText(const QString &text);
// The node in CommonMark form, with options 0.
[[nodiscard]] QString renderCommonMark(cmark_node *node);

} // namespace markdownNode

} // namespace nemba
