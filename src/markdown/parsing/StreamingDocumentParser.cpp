#include "StreamingDocumentParser.h"

#include "DocumentConversion.h"
#include "LatexPreprocessor.h"
#include "MarkdownParser.h"
#include "MarkdownTree.h"
#include "MarkupRewriters.h"

#include <algorithm>
#include <limits>

namespace nemba {

namespace {

// Line starts of `text` from `from`, as cmark counts lines (LF, CR, CRLF).
std::vector<qsizetype> lineStarts(const QByteArray &text, qsizetype from)
{
    std::vector<qsizetype> starts{from};
    const char *data = text.constData();
    for (qsizetype i = from; i < text.size(); ++i) {
        if (data[i] == '\n') {
            starts.push_back(i + 1);
        } else if (data[i] == '\r') {
            if (i + 1 < text.size() && data[i + 1] == '\n')
                ++i;
            starts.push_back(i + 1);
        }
    }
    return starts;
}

// How many paragraphs image lifting makes of a top-level node.
int liftedCount(cmark_node *node)
{
    if (markdownNode::kind(node) != MarkdownNodeKind::paragraph || markdownNode::childCount(node) < 2)
        return 1;
    int count = 0;
    bool pending = false;
    bool anyImage = false;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (markdownNode::kind(child) == MarkdownNodeKind::image) {
            count += pending ? 2 : 1;
            pending = false;
            anyImage = true;
        } else {
            pending = true;
        }
    }
    return anyImage ? count + (pending ? 1 : 0) : 1;
}

// A table parsed again as it grows takes its headings and the rows it
// has in common with its last value from that value: the two share them,
// so the views find the new rows by comparing chunks, and the last value
// costs only its own rows when it goes.
void shareTableRows(std::vector<MarkdownRenderable> &fresh, const std::vector<MarkdownRenderable> &before)
{
    for (size_t i = 0; i < std::min(fresh.size(), before.size()); ++i) {
        const auto *table = fresh[i].as<MarkdownRenderable::Table>();
        const auto *last = before[i].as<MarkdownRenderable::Table>();
        if (!table || !last || table->id != last->id || table->headers != last->headers)
            continue;
        const qsizetype same = table->rows.sameStart(last->rows);
        MarkdownRenderable::Table shared{table->id, last->headers, last->rows.first(same), table->rawMarkdown};
        shared.rows.append(table->rows.begin() + same, table->rows.end());
        fresh[i] = MarkdownRenderable(std::move(shared));
    }
}

qsizetype commonPrefix(QByteArrayView a, QByteArrayView b)
{
    const qsizetype limit = std::min(a.size(), b.size());
    const auto mismatch = std::mismatch(a.constData(), a.constData() + limit, b.constData());
    return mismatch.first - a.constData();
}

} // namespace

StreamingDocumentParser::StreamingDocumentParser(MarkdownRenderConfig config)
    : m_config(std::move(config))
{
}

RenderableDocument StreamingDocumentParser::parse(const QString &text)
{
    // Only the text after the settled start is pre-processed again, when
    // this snapshot goes on from it.
    const bool goesOn = m_settledCharacters > 0 && text.size() >= m_settledCharacters
        && QStringView(text).first(m_settledCharacters) == QStringView(m_snapshot).first(m_settledCharacters);
    if (!goesOn) {
        m_settledCharacters = 0;
        m_settledBytes = 0;
        m_settledHasReference = false;
    }
    m_lastPreprocessedFrom = m_settledCharacters;
    const LatexPreprocessor::Settling preprocessed = LatexPreprocessor::preprocessSettling(
        m_settledCharacters > 0 ? text.sliced(m_settledCharacters) : text, MarkdownParseOption::allLatexRules());
    const QByteArray settling = QStringView(preprocessed.output).first(preprocessed.settledOutput).toUtf8();
    const QByteArray open = QStringView(preprocessed.output).sliced(preprocessed.settledOutput).toUtf8();
    const bool hasReference = m_settledHasReference || settling.contains("]:") || open.contains("]:");

    // The last block whose first line is complete and unchanged. The settled
    // bytes are the same as before.
    qsizetype anchor = -1;
    if (!hasReference && !m_blocks.empty()) {
        const QByteArrayView before = QByteArrayView(m_text).sliced(std::min(m_settledBytes, m_text.size()));
        qsizetype same = m_settledBytes + commonPrefix(settling, before);
        if (same == m_settledBytes + settling.size())
            same += commonPrefix(open, before.sliced(std::min(settling.size(), before.size())));
        for (qsizetype i = qsizetype(m_blocks.size()) - 1; i >= 0; --i) {
            const Block &block = m_blocks[std::size_t(i)];
            if (block.anchorable && block.firstLineEnd >= 0 && block.firstLineEnd <= same) {
                anchor = i;
                break;
            }
        }
    }

    m_text.truncate(m_settledBytes);
    m_text += settling;
    m_text += open;
    m_snapshot = text;
    m_settledCharacters += preprocessed.settled;
    m_settledBytes += settling.size();
    m_settledHasReference = m_settledHasReference || settling.contains("]:");
    m_lastIncremental = anchor >= 0;
    qsizetype start = 0;
    int firstIndex = 0;
    std::vector<Block> previous;
    if (anchor >= 0) {
        start = m_blocks[std::size_t(anchor)].start;
        firstIndex = m_blocks[std::size_t(anchor)].firstNode;
        previous.assign(std::make_move_iterator(m_blocks.begin() + anchor), std::make_move_iterator(m_blocks.end()));
        m_blocks.resize(std::size_t(anchor));
    } else {
        // Parsed whole again, its blocks may still come out as before.
        previous = std::move(m_blocks);
        m_blocks.clear();
    }
    std::size_t kept = m_blocks.empty() ? 0 : m_blocks.back().firstRenderable + m_blocks.back().renderables.size();
    const std::size_t tailStart = kept;
    auto tail = parseBlocks(start, firstIndex);
    // A re-parsed block that came out as before keeps its earlier value, so
    // that the views, which compare each snapshot's blocks with the last,
    // compare settled blocks by pointer.
    for (std::size_t i = 0; i < std::min(tail.size(), previous.size()); ++i) {
        shareTableRows(tail[i].renderables, previous[i].renderables);
        if (tail[i].renderables != previous[i].renderables)
            break;
        tail[i].renderables = std::move(previous[i].renderables);
        kept += tail[i].renderables.size();
    }
    std::size_t nextRenderable = tailStart;
    for (Block &block : tail) {
        block.firstRenderable = nextRenderable;
        nextRenderable += block.renderables.size();
    }
    m_blocks.insert(m_blocks.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return document(kept);
}

RenderableDocument StreamingDocumentParser::document(std::size_t kept)
{
    // Settled blocks past those kept from the last document go; the last two
    // top-level blocks (one still growing, one a table may yet take from)
    // never settle.
    if (std::size_t(m_settled.size()) > kept)
        m_settled.truncate(qsizetype(kept));
    const std::size_t sealable = m_blocks.size() > 2 ? m_blocks[m_blocks.size() - 2].firstRenderable : 0;
    // Appends the document's renderables [from, end) to `to`.
    const auto appendRenderables = [this](RenderableBlocks &to, std::size_t from, std::size_t end) {
        auto block = std::partition_point(m_blocks.begin(), m_blocks.end(), [from](const Block &candidate) {
            return candidate.firstRenderable + candidate.renderables.size() <= from;
        });
        for (; block != m_blocks.end() && block->firstRenderable < end; ++block) {
            const std::size_t skip = from > block->firstRenderable ? from - block->firstRenderable : 0;
            const std::size_t stop = std::min(block->renderables.size(), end - block->firstRenderable);
            to.append(block->renderables.begin() + qsizetype(skip), block->renderables.begin() + qsizetype(stop));
        }
    };
    if (sealable > std::size_t(m_settled.size()))
        appendRenderables(m_settled, std::size_t(m_settled.size()), sealable);
    RenderableBlocks blocks = m_settled;
    appendRenderables(blocks, std::size_t(m_settled.size()), std::numeric_limits<std::size_t>::max());
    return RenderableDocument{std::move(blocks)};
}

std::vector<StreamingDocumentParser::Block> StreamingDocumentParser::parseBlocks(qsizetype start, int firstIndex)
{
    const MarkdownTree tree = MarkdownTree::parse(QByteArray::fromRawData(m_text.constData() + start, m_text.size() - start));
    const std::vector<qsizetype> lines = lineStarts(m_text, start);
    std::vector<Block> blocks;
    int previousEnd = 0;
    bool previousKnown = true;
    for (cmark_node *node = cmark_node_first_child(tree.root()); node; node = cmark_node_next(node)) {
        Block block;
        const int line = cmark_node_get_start_line(node);
        const int end = cmark_node_get_end_line(node);
        // Trust a start only after a neighbour whose extent cmark reported:
        // a table split off a paragraph leaves that paragraph without one.
        block.anchorable = line >= 1 && line > previousEnd && previousKnown && std::size_t(line) <= lines.size();
        if (block.anchorable) {
            block.start = lines[std::size_t(line - 1)];
            block.firstLineEnd = std::size_t(line) < lines.size() ? lines[std::size_t(line)] : -1;
        }
        previousKnown = line >= 1 && end >= 1;
        previousEnd = std::max(previousEnd, end);
        block.nodeCount = m_config.imageConfig.enabled ? liftedCount(node) : 1;
        block.firstNode = blocks.empty() ? firstIndex : blocks.back().firstNode + blocks.back().nodeCount;
        blocks.push_back(std::move(block));
    }
    if (m_config.imageConfig.enabled)
        ImageBlockMarkupPostParsingRewriter().rewrite(tree.root());

    const DocumentConversion conversion(m_config);
    cmark_node *node = cmark_node_first_child(tree.root());
    int index = firstIndex;
    for (Block &block : blocks) {
        for (int i = 0; i < block.nodeCount && node; ++i, ++index, node = cmark_node_next(node)) {
            if (auto renderable = conversion.topLevelRenderable(node, index))
                block.renderables.push_back(std::move(*renderable));
        }
    }
    return blocks;
}

} // namespace nemba
