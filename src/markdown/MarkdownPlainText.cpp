/*
 * Flattens Markdown into plain text. The source first has its math delimiters rewritten, is then
 * parsed into a cmark tree, and each top-level block is rendered by a recursive walk. plainText()
 * picks the output by node kind and returns to childrenText() for containers, passing the heading
 * flag and citation coder down unchanged. The asynchronous entry point runs the same synchronous
 * path on a background thread.
 */
#include "MarkdownPlainText.h"

#include "BackgroundWork.h"
#include "Conversions.h"
#include "LatexPreprocessor.h"
#include "MarkdownTree.h"

namespace nemba {

namespace {

using K = MarkdownNodeKind;

QString childrenText(cmark_node *node, bool excluding, const CitationCoder &coder)
{
    QString out;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        out += plainText(child, excluding, coder);
    return out;
}

// Each cell is followed by a tab, the last one included, so a row with cells a and b gives
// "a\tb\t\n".
QString cellsLine(cmark_node *row, bool excluding, const CitationCoder &coder)
{
    QString out;
    for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
        out += childrenText(cell, excluding, coder) + QLatin1Char('\t');
    return out + QLatin1Char('\n');
}

} // namespace

QString plainText(cmark_node *node, bool excluding, const CitationCoder &coder)
{
    switch (markdownNode::kind(node)) {
    case K::text:
    case K::codeBlock:
    case K::code:
        return markdownNode::literal(node);
    case K::heading:
        return excluding ? QString() : markdownNode::plainText(node);
    case K::link: {
        const auto destination = markdownNode::destination(node);
        // A citation shows its record's title in place of the link text. isCitation() may hold
        // only when a destination is set, because it is dereferenced next. If decoding fails, the
        // node is treated as an ordinary link.
        if (coder.isCitation(destination, markdownNode::plainText(node))) {
            if (const auto record = coder.decodeCitation(*destination))
                return record->title;
        }
        const QString text = childrenText(node, excluding, coder);
        if (!text.isEmpty())
            return text;
        // A link whose children yield no text falls back to its address, so it does not vanish.
        return destination.value_or(QString());
    }
    case K::list: {
        QString out;
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        int number = 0;
        for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            // Counts every child from 1, before the kind check, so a skipped child still uses up a
            // number.
            ++number;
            if (markdownNode::kind(item) != K::item)
                continue;
            out += ordered ? QString::number(number) + QStringLiteral(". ") : QStringLiteral("\u2022 ");
            out += childrenText(item, excluding, coder) + QLatin1Char('\n');
        }
        return out;
    }
    case K::table: {
        QString out;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row))
            out += cellsLine(row, excluding, coder);
        return out;
    }
    case K::thematicBreak:
        return QStringLiteral("---");
    case K::lineBreak:
        return QStringLiteral("\n");
    case K::softBreak:
        return QStringLiteral(" ");
    // Kinds without a case contribute only their children's text. A leaf among them therefore
    // gives an empty string.
    default:
        return childrenText(node, excluding, coder);
    }
}

// All three math rules are on, so formulas arrive as code nodes and their literal text is kept.
// The tree must stay alive during the loop, since the nodes belong to it. The final trim removes
// the separator after the last block.
QString plainTextFromMarkdownNow(const QString &markdown, bool excludingHeadings, const CitationCoder &coder)
{
    const QString text = LatexPreprocessor::preprocess(
        markdown, {LatexMatching::inlineSlashBracket, LatexMatching::blockDollar, LatexMatching::blockSlashBracket});
    const MarkdownTree tree = MarkdownTree::parse(text.toUtf8());
    QString out;
    for (cmark_node *child = cmark_node_first_child(tree.root()); child; child = cmark_node_next(child))
        out += plainText(child, excludingHeadings, coder) + QStringLiteral("\n\n");
    return out.trimmed();
}

QCoro::Task<QString> plainTextFromMarkdown(QString markdown, bool excludingHeadings, CitationCoder coder)
{
    // This is a plain function that returns the task, not a coroutine. The lambda owns the text
    // and the coder, so nothing refers to the caller's arguments once the work runs.
    return runInBackground<QString>([markdown = std::move(markdown), excludingHeadings, coder] {
        return plainTextFromMarkdownNow(markdown, excludingHeadings, coder);
    });
}

} // namespace nemba
