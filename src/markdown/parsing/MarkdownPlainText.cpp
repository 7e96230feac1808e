/*
 * Flattens a parsed Markdown tree into plain text. The whole-text function rewrites LaTeX
 * delimiters, parses the result, flattens each top-level block on its own and joins the pieces;
 * the task version runs that same function in the background. Flattening follows enter and exit
 * events: content is written on entering a node, separators mostly on leaving it. Two stacks
 * remember what an open link or list needs until its exit event arrives.
 */
#include "MarkdownPlainText.h"

#include "BackgroundWork.h"
#include "Conversions.h"
#include "LatexPreprocessor.h"
#include "MarkdownTree.h"

#include <vector>

namespace nemba {

namespace {

using K = MarkdownNodeKind;

// What a link's text began at, to fall back on its destination when the text
// comes out empty.
struct PlainTextLinkStart
{
    cmark_node *link;
    // Size of the output when the link was entered.
    qsizetype offset;
};

// A list's numbering as its items are entered.
struct PlainTextListCount
{
    cmark_node *list;
    // Number given to the latest item; 0 before the first.
    int number;
};

} // namespace

// One pass of cmark's iterator over the subtree, never a recursion: outside
// text may nest lists, quotes and spans thousands deep. The stacks grow on
// the heap with the nesting.
QString plainText(cmark_node *node, bool excluding, const CitationCoder &coder)
{
    QString out;
    std::vector<PlainTextLinkStart> links;
    std::vector<PlainTextListCount> lists;
    cmark_iter *iter = cmark_iter_new(node);
    // The reset makes the exit the current event, so the next step moves past it. A skipped node
    // therefore never reaches the exit switch, and nothing may be pushed for it on either stack.
    const auto skipChildren = [iter](cmark_node *current) { cmark_iter_reset(iter, current, CMARK_EVENT_EXIT); };
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        cmark_node *current = cmark_iter_get_node(iter);
        const K kind = markdownNode::kind(current);
        if (event == CMARK_EVENT_EXIT) {
            switch (kind) {
            case K::link:
                if (!links.empty() && links.back().link == current) {
                    // If the output was 5 long on entry and is still 5, the link wrote nothing and
                    // its destination stands in; with the text "ab" it is 7 and nothing is added.
                    if (out.size() == links.back().offset)
                        out += markdownNode::destination(current).value_or(QString());
                    links.pop_back();
                }
                break;
            case K::list:
                if (!lists.empty() && lists.back().list == current)
                    lists.pop_back();
                break;
            case K::item:
                out += QLatin1Char('\n');
                break;
            case K::tableCell:
                // Each cell ends with a tab, the last one too: a row of a and b gives "a\tb\t\n".
                out += QLatin1Char('\t');
                break;
            case K::tableHead:
            case K::tableRow:
                out += QLatin1Char('\n');
                break;
            default:
                break;
            }
            continue;
        }
        switch (kind) {
        case K::text:
        case K::codeBlock:
        case K::code:
            out += markdownNode::literal(current);
            skipChildren(current);
            break;
        case K::heading:
            // Headings are flattened by the simpler helper, so links inside them give just their
            // text, with no citation title or destination fallback.
            if (!excluding)
                out += markdownNode::plainText(current);
            skipChildren(current);
            break;
        case K::link: {
            const auto destination = markdownNode::destination(current);
            if (coder.isCitation(destination, markdownNode::plainText(current))) {
                // If decoding yields no record, control falls through to the push below and the
                // link is handled like an ordinary one.
                if (const auto record = coder.decodeCitation(*destination)) {
                    out += record->title;
                    skipChildren(current);
                    break;
                }
            }
            links.push_back({current, out.size()});
            break;
        }
        case K::list:
            lists.push_back({current, 0});
            break;
        case K::item:
            // When the walk starts at an item itself, no list has been entered, so that item gets
            // no marker.
            if (!lists.empty() && cmark_node_parent(current) == lists.back().list) {
                const int number = ++lists.back().number;
                out += cmark_node_get_list_type(lists.back().list) == CMARK_ORDERED_LIST
                    ? QString::number(number) + QStringLiteral(". ")
                    : QStringLiteral("\u2022 ");
            }
            break;
        case K::thematicBreak:
            out += QStringLiteral("---");
            skipChildren(current);
            break;
        case K::lineBreak:
            out += QStringLiteral("\n");
            break;
        case K::softBreak:
            out += QStringLiteral(" ");
            break;
        default:
            break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

QString plainTextFromMarkdownNow(const QString &markdown, bool excludingHeadings, const CitationCoder &coder)
{
    const QString text = LatexPreprocessor::preprocess(
        markdown, {LatexMatching::inlineSlashBracket, LatexMatching::blockDollar, LatexMatching::blockSlashBracket});
    const MarkdownTree tree = MarkdownTree::parse(text.toUtf8());
    QString out;
    // Each block is the root of its own walk, which ends with that block and starts with empty
    // stacks. The nodes belong to `tree`, so it has to outlive the loop.
    for (cmark_node *child = cmark_node_first_child(tree.root()); child; child = cmark_node_next(child))
        out += plainText(child, excludingHeadings, coder) + QStringLiteral("\n\n");
    return out.trimmed();
}

QCoro::Task<QString> plainTextFromMarkdown(QString markdown, bool excludingHeadings, CitationCoder coder)
{
    // This function is not itself a coroutine: its parameters are gone once it returns the task,
    // so the job holds its own text and coder.
    return runInBackground<QString>([markdown = std::move(markdown), excludingHeadings, coder] {
        return plainTextFromMarkdownNow(markdown, excludingHeadings, coder);
    });
}

} // namespace nemba
