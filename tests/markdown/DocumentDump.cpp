/*
 * Writes documents, attributed text and cmark node trees as short strings that tests can compare
 * with golden text. `dump` collects lines in one list that is passed down by reference:
 * `dumpBlocks` goes through a level, `dumpBlock` adds the lines of one block, and list items lead
 * back to `dumpBlocks` further indented. Styled text goes through `dumpText`, which marks each run
 * by its attributes. `dumpTree` works on the parser's nodes instead and shares nothing with the
 * rest. Golden strings depend on each space and on the order of marks.
 */
#include "DocumentDump.h"

#include "MarkdownTree.h"

namespace nemba::test {

namespace {

// Declared early because list items inside `dumpBlock` call it, while it calls `dumpBlock` itself.
void dumpBlocks(const std::vector<MarkdownRenderable> &blocks, int indent, QStringList &lines);

// Text is put in quotes and a level in brackets, so a quote with a and a nested b reads `["a",
// ["b"]]`. A level without children gives `[]`.
QString quoteDump(const BlockQuoteType &type)
{
    if (const auto *text = std::get_if<QString>(&type.value))
        return QLatin1Char('"') + *text + QLatin1Char('"');
    QStringList parts;
    for (const auto &child : std::get<std::vector<BlockQuoteType>>(type.value))
        parts.append(quoteDump(child));
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void dumpBlock(const MarkdownRenderable &block, int indent, QStringList &lines)
{
    const QString pad(indent * 2, QLatin1Char(' '));
    const QString head = pad + block.id() + QLatin1Char(' ');
    // Has one overload for each kind of block and no catch-all, so a new kind in the variant stops
    // the build here until it gets a line of its own.
    struct Visitor
    {
        // Refers to a local of `dumpBlock`, so the visitor must not outlive that call.
        const QString &head;
        int indent;
        QStringList &lines;
        void operator()(const MarkdownRenderable::Paragraph &b) { lines.append(head + QStringLiteral("paragraph ") + dumpText(b.content)); }
        void operator()(const MarkdownRenderable::Heading &b)
        {
            // `arg` applies to the short literal alone, so a `%1` in the heading's text is left as
            // it is.
            lines.append(head + QStringLiteral("h%1 ").arg(b.level) + dumpText(b.content));
        }
        // Works on a copy, because `replace` changes the string in place. Escaping newlines keeps
        // the block on one line.
        void operator()(const MarkdownRenderable::Latex &b) { lines.append(head + QStringLiteral("latex ") + QString(b.content).replace(QLatin1Char('\n'), QStringLiteral("\\n"))); }
        void operator()(const MarkdownRenderable::CodeBlock &b)
        {
            // A dash stands for a block without a language, such as indented code.
            lines.append(head + QStringLiteral("code[") + b.language.value_or(QStringLiteral("-")) + QStringLiteral("] ")
                         + QString(b.code).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        }
        void operator()(const MarkdownRenderable::ThematicBreak &) { lines.append(head + QStringLiteral("break")); }
        void operator()(const MarkdownRenderable::BlockQuote &b) { lines.append(head + QStringLiteral("quote ") + quoteDump(b.item.quoteType)); }
        void operator()(const MarkdownRenderable::Image &b)
        {
            // Remains for an image without a source, and for a source of a kind not handled below.
            QString source = QStringLiteral("none");
            if (b.data.source) {
                if (const auto *remote = std::get_if<ImageSourceRemote>(&*b.data.source))
                    source = remote->url.toString();
                else if (const auto *asset = std::get_if<ImageSourceAssetCatalog>(&*b.data.source))
                    source = QStringLiteral("asset:") + asset->name;
                else if (const auto *bundled = std::get_if<ImageSourceBundledResource>(&*b.data.source))
                    source = QStringLiteral("bundle:") + bundled->fileName + QLatin1Char('.') + bundled->ext;
            }
            lines.append(head + QStringLiteral("image ") + source + QStringLiteral(" alt=") + b.data.alt);
        }
        void operator()(const MarkdownRenderable::Table &b)
        {
            QStringList cells;
            for (const auto &cell : b.headers)
                cells.append(dumpText(cell));
            lines.append(head + QStringLiteral("table ") + cells.join(QStringLiteral(" | ")));
            for (const auto &row : b.rows) {
                QStringList rowCells;
                for (const auto &cell : row)
                    rowCells.append(dumpText(cell));
                // Rows stand one step deeper than the table and carry no id.
                lines.append(QString((indent + 1) * 2, QLatin1Char(' ')) + rowCells.join(QStringLiteral(" | ")));
            }
        }
        void items(const QString &kind, const std::vector<MarkdownListItem> &items)
        {
            lines.append(head + kind);
            for (const auto &item : items) {
                // Marks follow in a fixed order, bold before the checkbox. An item without a
                // checkbox gets neither bracket form, which keeps it apart from an unchecked one.
                QString mark = QStringLiteral("item");
                if (item.startsWithBold)
                    mark += QStringLiteral(" bold");
                if (item.checkbox)
                    mark += *item.checkbox == MarkdownListItem::Checkbox::checked ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
                lines.append(QString((indent + 1) * 2, QLatin1Char(' ')) + mark);
                // Two steps deeper than the list, one below the item's line: for a top-level list,
                // items start after two spaces and their children after four.
                dumpBlocks(item.children, indent + 2, lines);
            }
        }
        void operator()(const MarkdownRenderable::OrderedList &b) { items(QStringLiteral("ordered"), b.items); }
        void operator()(const MarkdownRenderable::UnorderedList &b)
        {
            items(QStringLiteral("unordered level=%1").arg(b.nestedLevel), b.items);
        }
    };
    // The visitor is filled by position, so these arguments must keep the order of its fields.
    std::visit(Visitor{head, indent, lines}, block.value());
}

void dumpBlocks(const std::vector<MarkdownRenderable> &blocks, int indent, QStringList &lines)
{
    for (const auto &block : blocks)
        dumpBlock(block, indent, lines);
}

// An empty result means a regular face, while `nofont` means that no font is set at all. Marks add
// up: a bold italic monospaced font gives `monoBI`.
QString fontMark(const TextAttributes &a)
{
    if (!a.font)
        return QStringLiteral("nofont");
    QString mark = a.font->family == FontDescription::Family::monospaced ? QStringLiteral("mono") : QString();
    // Semibold and heavier weights all count as bold.
    if (a.font->weight >= QFont::DemiBold)
        mark += QLatin1Char('B');
    if (a.font->italic)
        mark += QLatin1Char('I');
    return mark;
}

} // namespace

QString dumpText(const AttributedText &text)
{
    QString out;
    for (const auto &run : text.runs()) {
        const auto &a = run.attributes();
        QString piece = text.string().mid(run.start, run.length);
        // Keeps each block on one line of the dump.
        piece.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        // Filled in a fixed order: font, link, strikethrough, attachment, code. Inline code
        // therefore reads `{mono,code:text}`.
        QStringList marks;
        const QString font = fontMark(a);
        if (!font.isEmpty())
            marks.append(font);
        if (a.link)
            marks.append(QStringLiteral("link=") + a.link->toString());
        if (a.strikethroughStyle)
            marks.append(QStringLiteral("strike"));
        if (a.attachment)
            marks.append(QStringLiteral("attachment=") + a.attachment->fileType);
        // Matches this exact value, so other underline styles leave no mark.
        if (a.underlineStyle == 256)
            marks.append(QStringLiteral("code"));
        // A run without marks is written bare. Braces in the text are not escaped, and
        // neighbouring runs with the same marks stay separate.
        out += marks.isEmpty() ? piece : QStringLiteral("{") + marks.join(QLatin1Char(',')) + QLatin1Char(':') + piece + QStringLiteral("}");
    }
    return out;
}

QString dump(const RenderableDocument &document)
{
    QStringList lines;
    dumpBlocks(document.renderables.toVector(), 0, lines);
    // There is no newline at the end, and a document without blocks gives an empty string.
    return lines.join(QLatin1Char('\n'));
}

QString dumpTree(cmark_node *node)
{
    // Indexed by the number of the node's kind, so the names must stay in the order of
    // `MarkdownNodeKind`, and a new kind needs its name at the same place.
    static const char *const names[] = {"document", "paragraph", "heading", "blockQuote", "list", "item", "codeBlock",
                                        "htmlBlock", "thematicBreak", "table", "tableHead", "tableRow", "tableCell",
                                        "text", "softBreak", "lineBreak", "code", "htmlInline", "emphasis", "strong",
                                        "strikethrough", "link", "image", "other"};
    const auto kind = markdownNode::kind(node);
    if (kind == MarkdownNodeKind::text)
        return QLatin1Char('"') + markdownNode::literal(node) + QLatin1Char('"');
    QString out = QString::fromLatin1(names[int(kind)]);
    // A leaf shows its name without parentheses. Only text nodes show their literal, so the
    // content of inline code does not appear.
    if (!cmark_node_first_child(node))
        return out;
    QStringList children;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        children.append(dumpTree(child));
    return out + QLatin1Char('(') + children.join(QStringLiteral(", ")) + QLatin1Char(')');
}

RenderableDocument parsed(const QString &markdown, const MarkdownRenderConfig &config)
{
    // Uses a new parser object for each call, so no instance is shared between documents.
    return MarkdownParserImpl().parseNow(markdown, config);
}

} // namespace nemba::test
