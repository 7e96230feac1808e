#pragma once

#include "MarkdownRenderConfig.h"
#include "RenderableDocument.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace nemba {

// Parses successive snapshots of a growing text with one configuration,
// re-parsing only the open tail where that gives the same document as a
// full parse. After each parse it keeps the pre-processed text and, per
// top-level block, where it starts and what it became. A snapshot that
// goes on from the settled start of the last one (the lines whose
// formulas are complete) has only the text after that start pre-processed
// again; when everything up to the end of the first line of a recent block
// is unchanged (and the text holds no possible link reference definition),
// only the text from that block on is parsed again. The documents it makes
// keep all but their last few blocks in chunks that the next snapshot
// shares, so that making, copying or comparing one costs its new part.
// Not thread-safe: one parse at a time.
class StreamingDocumentParser
{
public:
    explicit StreamingDocumentParser(MarkdownRenderConfig config);

    [[nodiscard]] RenderableDocument parse(const QString &text);

    // Whether the last parse reused earlier blocks (for tests and benchmarks).
    [[nodiscard]] bool lastParseWasIncremental() const { return m_lastIncremental; }
    // Where the last parse began to pre-process the text (for tests).
    [[nodiscard]] qsizetype lastPreprocessedFrom() const { return m_lastPreprocessedFrom; }

private:
    struct Block
    {
        qsizetype start = 0;        // byte offset of its first line
        qsizetype firstLineEnd = 0; // just past that line's break; -1 while it has none
        bool anchorable = false;    // its position can be trusted
        int nodeCount = 1;          // top-level nodes it became after image lifting
        int firstNode = 0;          // index of its first top-level node after image lifting
        std::size_t firstRenderable = 0; // index of its first block in the document
        std::vector<MarkdownRenderable> renderables;
    };

    std::vector<Block> parseBlocks(qsizetype start, int firstIndex);
    // The document of m_blocks, whose first `kept` blocks are those of the last one.
    [[nodiscard]] RenderableDocument document(std::size_t kept);

    MarkdownRenderConfig m_config;
    // The last snapshot, and how much of its start is settled for the
    // pre-processing: that many characters of it, that many bytes of
    // m_text, which is its pre-processed form in UTF-8.
    QString m_snapshot;
    qsizetype m_settledCharacters = 0;
    qsizetype m_settledBytes = 0;
    bool m_settledHasReference = false;
    QByteArray m_text;
    std::vector<Block> m_blocks;
    // The settled blocks of the documents made, all but their last few:
    // each document is a copy with the rest appended, so a later snapshot
    // shares their whole chunks rather than copies them.
    RenderableBlocks m_settled;
    bool m_lastIncremental = false;
    qsizetype m_lastPreprocessedFrom = 0;
};

} // namespace nemba
