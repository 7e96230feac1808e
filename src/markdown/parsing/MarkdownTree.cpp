/*
 * Parses Markdown with cmark-gfm and wraps the library's C node functions in Qt types. A parse
 * first sees to it that the extensions are registered and that their runtime node types have been
 * learned from a probe text; classifying a node later compares against those types. The tree owns
 * its nodes through a shared pointer, and the helpers work on borrowed pointers into it. Nodes
 * made by the two factory helpers are detached and belong to the caller until they are linked into
 * a tree.
 */
#include "MarkdownTree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nemba {

namespace {

// Extension node types are assigned when the extensions register; learn
// them once from a small parse.
struct ExtensionTypes
{
    // A type that was not learned stays at NONE, which matches no parsed node, so such nodes end
    // up as `other`.
    cmark_node_type table = CMARK_NODE_NONE;
    cmark_node_type tableHead = CMARK_NODE_NONE;
    cmark_node_type tableRow = CMARK_NODE_NONE;
    cmark_node_type tableCell = CMARK_NODE_NONE;
    cmark_node_type strikethrough = CMARK_NODE_NONE;
};

cmark_node *parseRaw(const QByteArray &utf8);

// Recursion is fine here because it only sees the small probe text, never outside input.
void learnTypes(cmark_node *node, ExtensionTypes &types)
{
    for (cmark_node *child = node; child; child = cmark_node_next(child)) {
        const char *name = cmark_node_get_type_string(child);
        const cmark_node_type type = cmark_node_get_type(child);
        if (std::strcmp(name, "table") == 0)
            types.table = type;
        else if (std::strcmp(name, "table_header") == 0)
            types.tableHead = type;
        else if (std::strcmp(name, "table_row") == 0)
            types.tableRow = type;
        else if (std::strcmp(name, "table_cell") == 0)
            types.tableCell = type;
        else if (std::strcmp(name, "strikethrough") == 0)
            types.strikethrough = type;
        learnTypes(cmark_node_first_child(child), types);
    }
}

const ExtensionTypes &extensionTypes()
{
    // Initialised once, even when several threads arrive together. parseRaw must not call back
    // into this function, directly or through kind(), because the static would then be entered
    // again during its own initialisation.
    static const ExtensionTypes types = [] {
        ExtensionTypes learned;
        // The probe needs a header row, a body row and a struck-out span, so that each of the five
        // names occurs at least once.
        cmark_node *probe = parseRaw(QByteArrayLiteral("| a |\n|---|\n| b |\n\n~~s~~\n"));
        learnTypes(probe, learned);
        cmark_node_free(probe);
        return learned;
    }();
    return types;
}

void ensureRegistered()
{
    // Parses may start on several worker threads at once; the flag makes the others wait until
    // registration is done.
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

cmark_node *parseRaw(const QByteArray &utf8)
{
    ensureRegistered();
    // Source positions and smart punctuation; no autolink, so bare URLs stay text.
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    // Extensions are looked up by name, which works only after registration, and have to be
    // attached before any text is fed.
    for (const char *name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    // The root outlives the parser and belongs to the caller, who has to free it.
    cmark_node *root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    return root;
}

// Walks the subtree with cmark's iterator rather than by recursion: outside
// text may nest spans thousands deep.
void appendPlainText(cmark_node *node, QString &out)
{
    // The walk includes `node` itself, so passing a single text leaf appends its literal.
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node *current = cmark_iter_get_node(iter);
        switch (markdownNode::kind(current)) {
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::code:
            out += markdownNode::literal(current);
            break;
        case MarkdownNodeKind::softBreak:
            out += QLatin1Char(' ');
            break;
        case MarkdownNodeKind::lineBreak:
            out += QLatin1Char('\n');
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
}

} // namespace

// Takes over `root` and with it the whole subtree. The caller must neither free it nor hand it to
// a second MarkdownTree, since each would free the nodes; copies of one tree share them.
MarkdownTree::MarkdownTree(cmark_node *root)
    : m_root(root, [](cmark_node *node) { cmark_node_free(node); })
{
}

MarkdownTree MarkdownTree::parse(const QByteArray &utf8)
{
    extensionTypes();
    return MarkdownTree(parseRaw(utf8));
}

namespace markdownNode {

MarkdownNodeKind kind(cmark_node *node)
{
    // Null is accepted, so callers can pass the result of a parent or sibling lookup without
    // checking it first.
    if (!node)
        return MarkdownNodeKind::other;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
        return MarkdownNodeKind::document;
    case CMARK_NODE_PARAGRAPH:
        return MarkdownNodeKind::paragraph;
    case CMARK_NODE_HEADING:
        return MarkdownNodeKind::heading;
    case CMARK_NODE_BLOCK_QUOTE:
        return MarkdownNodeKind::blockQuote;
    case CMARK_NODE_LIST:
        return MarkdownNodeKind::list;
    case CMARK_NODE_ITEM:
        return MarkdownNodeKind::item;
    case CMARK_NODE_CODE_BLOCK:
        return MarkdownNodeKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK:
        return MarkdownNodeKind::htmlBlock;
    case CMARK_NODE_THEMATIC_BREAK:
        return MarkdownNodeKind::thematicBreak;
    case CMARK_NODE_TEXT:
        return MarkdownNodeKind::text;
    case CMARK_NODE_SOFTBREAK:
        return MarkdownNodeKind::softBreak;
    case CMARK_NODE_LINEBREAK:
        return MarkdownNodeKind::lineBreak;
    case CMARK_NODE_CODE:
        return MarkdownNodeKind::code;
    case CMARK_NODE_HTML_INLINE:
        return MarkdownNodeKind::htmlInline;
    case CMARK_NODE_EMPH:
        return MarkdownNodeKind::emphasis;
    case CMARK_NODE_STRONG:
        return MarkdownNodeKind::strong;
    case CMARK_NODE_LINK:
        return MarkdownNodeKind::link;
    case CMARK_NODE_IMAGE:
        return MarkdownNodeKind::image;
    default:
        break;
    }
    // Extension types are known only at run time and so cannot be case labels above.
    const auto &types = extensionTypes();
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == types.table)
        return MarkdownNodeKind::table;
    // Header and body rows share one node type in cmark-gfm and differ only in their type string,
    // so the row itself has to be asked which it is.
    if (type == types.tableRow || type == types.tableHead)
        return cmark_gfm_extensions_get_table_row_is_header(node) ? MarkdownNodeKind::tableHead
                                                                   : MarkdownNodeKind::tableRow;
    if (type == types.tableCell)
        return MarkdownNodeKind::tableCell;
    if (type == types.strikethrough)
        return MarkdownNodeKind::strikethrough;
    return MarkdownNodeKind::other;
}

int childCount(cmark_node *node)
{
    int count = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        ++count;
    return count;
}

// Zero-based: a node with two siblings before it gives 2. The cost grows with the position, so
// calling this for every child of a long list is quadratic.
int indexInParent(cmark_node *node)
{
    int index = 0;
    for (cmark_node *sibling = cmark_node_previous(node); sibling; sibling = cmark_node_previous(sibling))
        ++index;
    return index;
}

QString literal(cmark_node *node)
{
    const char *text = cmark_node_get_literal(node);
    // Kinds without a literal give null here, which becomes an empty string.
    return text ? QString::fromUtf8(text) : QString();
}

void setLiteral(cmark_node *node, const QString &text)
{
    // cmark copies the string, so the temporary UTF-8 buffer may go away afterwards. It is passed
    // as a C string, so text after an embedded null character is lost.
    cmark_node_set_literal(node, text.toUtf8().constData());
}

std::optional<QString> destination(cmark_node *node)
{
    const char *url = cmark_node_get_url(node);
    // Null, for nodes that are neither link nor image, and an empty address both count as no
    // destination.
    if (!url || !*url)
        return std::nullopt;
    return QString::fromUtf8(url);
}

// Starts at the children, so a text or code node passed directly gives an empty string; use
// literal() for those. A paragraph `a *b*` gives "a b".
QString plainText(cmark_node *node)
{
    QString out;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        appendPlainText(child, out);
    return out;
}

// Returns `node` itself when it has no children, so a caller that needs a real descendant has to
// compare the two.
cmark_node *deepestLastDescendant(cmark_node *node)
{
    while (cmark_node *last = cmark_node_last_child(node))
        node = last;
    return node;
}

bool isTaskItem(cmark_node *node)
{
    // A task item keeps the core item type; only the type string supplied by the extension tells
    // it from a plain item.
    return cmark_node_get_type(node) == CMARK_NODE_ITEM
        && std::strcmp(cmark_node_get_type_string(node), "tasklist") == 0;
}

bool isTaskItemChecked(cmark_node *node)
{
    // Also false for an item that is no task item; isTaskItem() tells that case from an unticked
    // one.
    return cmark_gfm_extensions_get_tasklist_item_checked(node);
}

// Has to run while the block is still alive, before its inline nodes are moved out and the block
// is freed.
void ownLiterals(cmark_node *node)
{
    cmark_iter *iter = cmark_iter_new(node);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        // Reading a literal makes cmark copy it out of the block's buffer.
        cmark_node *current = cmark_iter_get_node(iter);
        switch (kind(current)) {
        case MarkdownNodeKind::text:
        case MarkdownNodeKind::code:
        case MarkdownNodeKind::htmlInline:
            (void)cmark_node_get_literal(current);
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
}

cmark_node *make(cmark_node_type type)
{
    return cmark_node_new(type);
}

cmark_node *makeText(const QString &text)
{
    cmark_node *node = cmark_node_new(CMARK_NODE_TEXT);
    setLiteral(node, text);
    return node;
}

QString renderCommonMark(cmark_node *node)
{
    // Width 0 turns line wrapping off. cmark allocates the result with malloc, hence std::free
    // below.
    char *rendered = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    const QString text = QString::fromUtf8(rendered);
    std::free(rendered);
    return text;
}

} // namespace markdownNode

} // namespace nemba
